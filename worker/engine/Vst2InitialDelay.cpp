/*
 * Reads initialDelay by casting the untyped pointer to the FST declaration of AEffect.
 */
#include "worker/engine/Vst2InitialDelay.h"

#include <pluginterfaces/fst/aeffectx.h>

int readVst2InitialDelay (const void* effect) noexcept
{
    return static_cast<const AEffect*> (effect)->initialDelay;
}
