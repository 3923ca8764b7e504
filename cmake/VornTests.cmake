# Test helpers. Every tests/*_test.cpp of a library becomes one GoogleTest executable whose
# cases CTest lists one by one. Files named *_model_test.cpp need the downloaded standard
# models and get the label "model"; the others get "unit". Every case has a time-out.

set(VORN_SYNTH_MODEL_DIR "${CMAKE_BINARY_DIR}/test-models")
add_custom_command(
  OUTPUT "${VORN_SYNTH_MODEL_DIR}/.stamp"
  COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/make_test_models.py" "${VORN_SYNTH_MODEL_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${VORN_SYNTH_MODEL_DIR}/.stamp"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make_test_models.py"
  COMMENT "Making the synthetic test models")
add_custom_target(vorn_test_models DEPENDS "${VORN_SYNTH_MODEL_DIR}/.stamp")

function(vorn_add_tests test_dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${test_dir}/*_test.cpp")
  file(GLOB support_sources CONFIGURE_DEPENDS "${test_dir}/support/*.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${name}")
    add_executable(${target} "${src}" ${support_sources})
    target_include_directories(${target} PRIVATE "${test_dir}" "${CMAKE_SOURCE_DIR}/vorn-ocr-core/tests")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock nlohmann_json::nlohmann_json vorn_warnings)
    target_compile_definitions(${target} PRIVATE
      VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VORN_SYNTH_MODEL_DIR="${VORN_SYNTH_MODEL_DIR}"
      VORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(${target} vorn_test_models)
    # A hang fails with the case's name. The bounds are far above a case's time under the
    # sanitizers on a loaded machine: a case that needs more is waiting for something.
    if(name MATCHES "_model_test$")
      set(labels model)
      set(timeout 600)
    else()
      set(labels unit)
      set(timeout 300)
    endif()
    if(VORN_SANITIZE)
      # The heaviest unit cases take a minute under the sanitizers on a loaded machine.
      math(EXPR timeout "${timeout} * 3")
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}"
                 TIMEOUT ${timeout}
                 ENVIRONMENT "ORT_DYLIB_PATH=${VORN_ORT_LIBRARY}")
  endforeach()
endfunction()
