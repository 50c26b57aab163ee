# One variant of the organ: the plug-in's shared code (JUCE's modules and all of our sources, compiled
# once) plus its wrappers. Tests and tools link the shared code through <target>::testable.
file(GLOB_RECURSE CALVOR_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/source/*.cpp")
# The variants' targets also compile JUCE's modules, which keep the framework's flags.
set_source_files_properties(${CALVOR_SOURCES} PROPERTIES COMPILE_OPTIONS "${CALVOR_FLOAT_OPTIONS}")
calvor_warnings(SOURCES ${CALVOR_SOURCES})
include(${CMAKE_CURRENT_LIST_DIR}/simd.cmake)
calvor_simd_flags("${CALVOR_SOURCES}")

function(calvor_add_variant target)
    cmake_parse_arguments(V "" "PRODUCT;CODE;MULTIBUS" "FORMATS" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${V_PRODUCT}"
        COMPANY_NAME "Orvanne"
        PLUGIN_MANUFACTURER_CODE Orvn
        PLUGIN_CODE ${V_CODE}
        VERSION ${PROJECT_VERSION}
        FORMATS ${V_FORMATS}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES Instrument Synth
        COPY_PLUGIN_AFTER_BUILD FALSE
        ICON_BIG "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon256.png"
        ICON_SMALL "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon64.png")

    target_sources(${target} PRIVATE ${CALVOR_SOURCES})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")
    target_compile_definitions(${target} PUBLIC
        CALVOR_MULTIBUS=${V_MULTIBUS}
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # The standalone program's application is ours (source/StandaloneApp.cpp): it checks the
        # settings file before the framework's window reads it.
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
        # The standalone program offers ALSA and JACK devices; JUCE opens libjack at run time, so
        # only JACK's headers are needed to build.
        JUCE_ALSA=1
        JUCE_JACK=1)
    target_include_directories(${target} PRIVATE ${CALVOR_JACK_INCLUDE_DIRS})
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_gui_basics
        PUBLIC
            CalvorData
            PkgConfig::CALVOR_CODECS
            juce::juce_recommended_config_flags)

    # Tests, tools and benchmarks see the same headers and definitions as the shared code and link it,
    # so JUCE's modules are not compiled a second time.
    add_library(${target}_testable INTERFACE)
    add_library(${target}::testable ALIAS ${target}_testable)
    target_include_directories(${target}_testable INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_testable INTERFACE
        $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_compile_options(${target}_testable INTERFACE ${CALVOR_FLOAT_OPTIONS})
    target_link_libraries(${target}_testable INTERFACE ${target})
endfunction()
