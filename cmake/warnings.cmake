# The compile options of our own code, written once for the plug-ins, tests, tools and benchmarks.
# JUCE's module sources, which some of our targets compile as well, are not ours and keep the
# framework's own flags: such a target names its own files instead of taking the options whole.

# Warnings, as errors.
set(CALVOR_WARNING_OPTIONS -Wall -Wextra -Werror -Wno-unused-parameter)
# No contraction of multiply-adds: exact figures (golden tables, regenerated resources, the
# builds agreeing with each other) depend on it.
set(CALVOR_FLOAT_OPTIONS -ffp-contract=off)

# calvor_warnings(<target>): the warnings on every C++ source of the target.
# calvor_warnings(SOURCES <file>...): on those files only, wherever they are compiled; called from
# the directory that compiles them.
function(calvor_warnings)
    cmake_parse_arguments(W "" "" "SOURCES" ${ARGN})
    if(W_SOURCES)
        set_property(SOURCE ${W_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${CALVOR_WARNING_OPTIONS})
    else()
        target_compile_options(${ARGV0} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CALVOR_WARNING_OPTIONS}>")
    endif()
endfunction()
