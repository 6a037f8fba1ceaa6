# orrin_module(<name> DIR <folder> DEPS <targets...>)
#
# Defines the library orrin_<name> from every .cpp in <folder> that is not a
# test, and, when tests are on, the test program orrin_<name>_tests from the
# folder's *_test.cpp files. Sources are globbed so that adding a file needs no
# edit here. A folder with no sources yet becomes an interface library, so
# modules above it can already name it.
set(ORRIN_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

function(orrin_module name)
    cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
    set(dir ${CMAKE_SOURCE_DIR}/${M_DIR})
    file(GLOB all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(lib_sources "")
    set(test_sources "")
    foreach(src IN LISTS all_sources)
        if(src MATCHES "_test\\.cpp$")
            list(APPEND test_sources ${src})
        else()
            list(APPEND lib_sources ${src})
        endif()
    endforeach()

    set(target orrin_${name})
    if(lib_sources)
        add_library(${target} STATIC ${lib_sources})
        target_include_directories(${target} PUBLIC ${ORRIN_SOURCE_ROOT})
        target_link_libraries(${target} PUBLIC ${M_DEPS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${ORRIN_SOURCE_ROOT})
        target_link_libraries(${target} INTERFACE ${M_DEPS})
    endif()

    if(ORRIN_TESTS AND test_sources)
        add_executable(${target}_tests ${test_sources})
        target_link_libraries(${target}_tests PRIVATE ${target} GTest::gtest GTest::gtest_main GTest::gmock)
        target_compile_definitions(${target}_tests PRIVATE
            ORRIN_TESTDATA="${dir}/testdata" ORRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        # Labelled with the module's name, so that a preset can run one
        # module's tests (ctest -L builder).
        gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
            PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1" TIMEOUT 300 LABELS ${name})
    endif()
endfunction()

# orrin_short_lived_program(<target>)
#
# A program that a link or build (or an editor, after every save) runs many
# times, each run a few milliseconds: without sanitizers it carries the C++ run-time libraries
# inside it, which spares each start the dynamic symbol lookups that
# otherwise cost a fifth of its time.
function(orrin_short_lived_program target)
    if(NOT ORRIN_SANITIZE AND NOT ORRIN_FUZZ)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
