// Times key-pair generation, signing a 1 KiB message and verifying it, for this system's
// signing code and for libsodium on the same machine in the same run, and prints the ratio
// of the two (below 1: faster than libsodium). The goal is at most 1.25 for signing and
// verifying.
#include "integrity/Ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/** Nanoseconds per call: the best of several rounds, each long enough to swamp the clock. */
double nanosecondsPerCall (const std::function<void()>& call, int callsPerRound)
{
    double best = 1e300;

    for (int round = 0; round < 15; ++round)
    {
        const auto start = Clock::now();

        for (int i = 0; i < callsPerRound; ++i)
            call();

        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        best = std::min (best, elapsed.count() / callsPerRound);
    }

    return best;
}

struct Comparison
{
    const char* name;
    std::function<void()> ours, theirs;
};

volatile int sink = 0;

} // namespace

int main()
{
    if (sodium_init() < 0)
    {
        std::fprintf (stderr, "libsodium failed to initialise\n");
        return 1;
    }

    std::uint8_t seed[32];
    randombytes_buf (seed, sizeof (seed));
    std::vector<std::uint8_t> message (1024);
    randombytes_buf (message.data(), message.size());

    std::uint8_t privateKey[64], publicKey[32], signature[64];
    StateIntegrity::ed25519KeyPairFromSeed (seed, privateKey, publicKey);
    StateIntegrity::ed25519Sign (signature, message.data(), message.size(), publicKey, privateKey);

    std::uint8_t sodiumPublic[crypto_sign_PUBLICKEYBYTES], sodiumSecret[crypto_sign_SECRETKEYBYTES];
    std::uint8_t sodiumSignature[crypto_sign_BYTES];
    crypto_sign_seed_keypair (sodiumPublic, sodiumSecret, seed);
    crypto_sign_detached (sodiumSignature, nullptr, message.data(), message.size(), sodiumSecret);

    const Comparison comparisons[] = {
        { "key pair from seed",
          [&] { StateIntegrity::ed25519KeyPairFromSeed (seed, privateKey, publicKey); },
          [&] { crypto_sign_seed_keypair (sodiumPublic, sodiumSecret, seed); } },
        { "sign 1 KiB",
          [&] { StateIntegrity::ed25519Sign (signature, message.data(), message.size(), publicKey, privateKey); },
          [&] { crypto_sign_detached (sodiumSignature, nullptr, message.data(), message.size(), sodiumSecret); } },
        { "verify 1 KiB",
          [&] { sink = sink + StateIntegrity::ed25519Verify (signature, message.data(), message.size(), publicKey); },
          [&] { sink = sink + crypto_sign_verify_detached (sodiumSignature, message.data(), message.size(), sodiumPublic); } },
    };

    std::printf ("%-20s %12s %14s %8s\n", "operation", "ours (us)", "libsodium (us)", "ratio");

    for (const auto& comparison : comparisons)
    {
        // Alternate the two so that a change of clock speed affects both alike.
        double ours = 1e300, theirs = 1e300;

        for (int pass = 0; pass < 3; ++pass)
        {
            ours = std::min (ours, nanosecondsPerCall (comparison.ours, 200));
            theirs = std::min (theirs, nanosecondsPerCall (comparison.theirs, 200));
        }

        std::printf ("%-20s %12.1f %14.1f %8.2f\n", comparison.name, ours / 1000.0, theirs / 1000.0, ours / theirs);
    }

    return 0;
}
