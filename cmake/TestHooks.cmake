# The test hooks: points where a test steers the programs from outside
# (platform/TestHooks.h), read from VANTOR_TEST_... environment variables.
# They are built only with the tests; a build without the tests (the release
# build, "bash setup.sh demo") has none.  Whatever is installed, and so
# packaged, never has them either: in a build with the hooks each installed
# program and module is linked a second time from the same objects with the
# hooks left out (vantor_install below), and that copy is what goes to the
# prefix or the package; the tests run the build's own, with the hooks.
include(CMakeDependentOption)
cmake_dependent_option(VANTOR_TEST_HOOKS
    "Build the hooks the tests steer the programs through (needs VANTOR_TESTS)" ON
    "VANTOR_TESTS" OFF)

# The hooks' code, compiled once with them and once without: a target links
# the one it is made for (see vantor_platform's link libraries).
function(vantor_test_hook_library name enabled)
    add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/platform/TestHooks.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE VANTOR_TEST_HOOKS=${enabled})
endfunction()

# What links vantor_platform gets the hooks when the build has them, except a
# target marked VANTOR_WITHOUT_TEST_HOOKS (the installed copies).
function(vantor_link_test_hooks target)
    vantor_test_hook_library(vantor_without_test_hooks 0)
    if(VANTOR_TEST_HOOKS)
        vantor_test_hook_library(vantor_test_hooks 1)
        target_link_libraries(${target} PUBLIC
            "$<IF:$<BOOL:$<TARGET_PROPERTY:VANTOR_WITHOUT_TEST_HOOKS>>,vantor_without_test_hooks,vantor_test_hooks>")
    else()
        target_link_libraries(${target} PUBLIC vantor_without_test_hooks)
    endif()
endfunction()

# install(TARGETS TARGET DESTINATION DESTINATION) for a program or module,
# without the test hooks: in a build with them, a copy of TARGET linked from
# its objects and its link libraries without the hooks is installed in its
# place (built beside the build's own under installed/).
function(vantor_install target destination)
    if(NOT VANTOR_TEST_HOOKS)
        install(TARGETS ${target} DESTINATION ${destination})
        return()
    endif()
    set(copy ${target}_installed)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        add_executable(${copy} $<TARGET_OBJECTS:${target}>)
    elseif(type STREQUAL "MODULE_LIBRARY")
        add_library(${copy} MODULE $<TARGET_OBJECTS:${target}>)
    else()
        message(FATAL_ERROR "vantor_install: ${target} is neither a program nor a module")
    endif()
    target_link_libraries(${copy} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    target_link_options(${copy} PRIVATE $<TARGET_PROPERTY:${target},LINK_OPTIONS>)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set_target_properties(${copy} PROPERTIES OUTPUT_NAME ${name} LINKER_LANGUAGE CXX
        VANTOR_WITHOUT_TEST_HOOKS ON
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed/${destination}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed/${destination})
    foreach(property PREFIX SUFFIX INSTALL_RPATH)
        get_target_property(value ${target} ${property})
        if(NOT value STREQUAL "value-NOTFOUND")
            set_target_properties(${copy} PROPERTIES ${property} "${value}")
        endif()
    endforeach()
    install(TARGETS ${copy} DESTINATION ${destination})
endfunction()
