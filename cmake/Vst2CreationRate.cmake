# JUCE's VST2 host opens a plug-in (effOpen) before it ties the plug-in to its host object, and
# until then it answers a plug-in that asks for the sample rate or the block size with fixed
# values (44100 Hz, 512 samples). Frameworks that build their engine in effOpen ask exactly then:
# a rate set before effOpen reaches no engine yet, and the engine may ignore a rate set later
# (Debian's Nekobi does). Such a synth, created for 48 kHz, plays every note at 48000 / 44100 of
# its pitch. JUCE offers no way to change those answers, so the build compiles a variant of
# JUCE's VST2 host that answers the rate and block size the plug-in is being created with, for
# as long as that creation lasts, on the creating thread; outside a creation nothing changes.
# Nothing of JUCE is committed: the variant is made from the installed file at configure time,
# and configuring fails if the installed file no longer holds what the change expects.
#
# derido_use_vst2_creation_rate(<target>) compiles that variant of juce_audio_processors into
# <target> in place of the installed module source.
function(derido_use_vst2_creation_rate target)
    set(module "${JUCE_MODULES_DIR}/juce_audio_processors")
    set(host_source "${module}/format_types/juce_VSTPluginFormat.cpp")
    set(variant "${CMAKE_BINARY_DIR}/vst2-creation-rate")

    file(READ "${host_source}" text)

    # replace_once(<old> <new>): exactly one occurrence of <old> must be there.
    macro(replace_once old new)
        string(FIND "${text}" "${old}" first)
        string(FIND "${text}" "${old}" last REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL last)
            message(FATAL_ERROR "${host_source} does not hold '${old}' exactly once; check the VST2 creation rate change")
        endif()
        string(REPLACE "${old}" "${new}" text "${text}")
    endmacro()

    replace_once("static const int defaultVSTBlockSizeValue = 512;"
                 "static const int defaultVSTBlockSizeValue = 512;

// The rate and block size of the plug-in this thread is creating, 0 outside a creation.
static thread_local double creationSampleRate = 0;
static thread_local int creationBlockSize = 0;")
    replace_once("        if (auto* newEffect = constructEffect (newModule))"
                 "        const ScopedValueSetter<double> rateDuringCreation (creationSampleRate, initialSampleRate);
        const ScopedValueSetter<int> blockSizeDuringCreation (creationBlockSize, jmax (32, initialBlockSize));

        if (auto* newEffect = constructEffect (newModule))")
    replace_once("return (pointer_sized_int) defaultVSTSampleRateValue;"
                 "return (pointer_sized_int) (creationSampleRate > 0 ? creationSampleRate : defaultVSTSampleRateValue);")
    replace_once("return (pointer_sized_int) defaultVSTBlockSizeValue;"
                 "return (pointer_sized_int) (creationBlockSize > 0 ? creationBlockSize : defaultVSTBlockSizeValue);")

    # The module's unity source includes format_types/juce_VSTPluginFormat.cpp relative to its own
    # folder, which the compiler searches before any other: a copy of it next to the changed file
    # takes the changed one, and finds the module's other files through -iquote. The two headers
    # the changed file includes from its own folder are copied beside it.
    # Written only when it changes, so that configuring again compiles nothing again.
    set(changed_source "${variant}/format_types/juce_VSTPluginFormat.cpp")
    set(written "")
    if(EXISTS "${changed_source}")
        file(READ "${changed_source}" written)
    endif()
    if(NOT written STREQUAL text)
        file(WRITE "${changed_source}" "${text}")
    endif()
    foreach(name juce_VSTCommon.h juce_VSTMidiEventList.h)
        configure_file("${module}/format_types/${name}" "${variant}/format_types/${name}" COPYONLY)
    endforeach()
    configure_file("${module}/juce_audio_processors.cpp" "${variant}/juce_audio_processors.cpp" COPYONLY)

    set_source_files_properties("${module}/juce_audio_processors.cpp" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${variant}/juce_audio_processors.cpp")
    set_source_files_properties("${variant}/juce_audio_processors.cpp" PROPERTIES COMPILE_OPTIONS "-iquote;${module}")
endfunction()
