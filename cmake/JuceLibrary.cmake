# JUCE from Debian, compiled once into a static library that every target of ours links.
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)

# JUCE sizes a VST2 speaker arrangement as if it always held eight speakers, but the
# installed VST2 interface header declares the speaker array as a flexible array member,
# so every VST2 load would write past the end of a heap block. Generate a variant of the
# installed header with a fixed eight-entry array and put it ahead of the system headers.
set(DERIDO_VST2_HEADER_SOURCE "/usr/include/pluginterfaces/fst/fst.h")
set(DERIDO_VST2_HEADER_DIR "${CMAKE_BINARY_DIR}/vst2-interface")
if(NOT EXISTS "${DERIDO_VST2_HEADER_SOURCE}")
    message(FATAL_ERROR "The VST2 interface header is missing: install the package fst-dev")
endif()
file(READ "${DERIDO_VST2_HEADER_SOURCE}" _fst_header)
set(_flexible_array "t_fstSpeakerProperties speakers[];")
string(FIND "${_fst_header}" "${_flexible_array}" _flexible_array_at)
if(_flexible_array_at EQUAL -1)
    message(FATAL_ERROR "${DERIDO_VST2_HEADER_SOURCE} no longer declares '${_flexible_array}'; check the speaker array size")
endif()
string(REPLACE "${_flexible_array}" "t_fstSpeakerProperties speakers[8];" _fst_header "${_fst_header}")
file(CONFIGURE OUTPUT "${DERIDO_VST2_HEADER_DIR}/pluginterfaces/vst2.x/fst.h" CONTENT "${_fst_header}" @ONLY)
foreach(_name aeffect.h aeffectx.h)
    configure_file("/usr/include/pluginterfaces/vst2.x/${_name}"
                   "${DERIDO_VST2_HEADER_DIR}/pluginterfaces/vst2.x/${_name}" COPYONLY)
endforeach()

add_library(derido_juce STATIC)
target_link_libraries(derido_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_include_directories(derido_juce BEFORE PRIVATE "${DERIDO_VST2_HEADER_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/Vst2CreationRate.cmake)
derido_use_vst2_creation_rate(derido_juce)
target_compile_definitions(derido_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        DONT_SET_USING_JUCE_NAMESPACE=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=1
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        # Tests pump the message loop with runDispatchLoopUntil; the program itself runs no modal loop.
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_CHECK_MEMORY_LEAKS=0
        $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    INTERFACE
        $<TARGET_PROPERTY:derido_juce,COMPILE_DEFINITIONS>)
target_include_directories(derido_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:derido_juce,INCLUDE_DIRECTORIES>)
set_target_properties(derido_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's own sources are not ours to keep warning-free.
target_compile_options(derido_juce PRIVATE -w)
