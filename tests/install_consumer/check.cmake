# Installs the build into a fresh prefix, builds the consumer project against
# it with find_package(loopsense) and runs it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(EXISTS ${prefix}/include/loopsense/internal)
  message(FATAL_ERROR "internal headers were installed")
endif()
# Every installed header on its own must compile: the public face is closed.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/loopsense/*.hpp)
set(all "")
foreach(h ${headers})
  string(APPEND all "#include \"${h}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/all_headers.cpp "${all}")
# A host without nlohmann's JSON: the package must not ask for it.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release -DALL_HEADERS=${WORK_DIR}/all_headers.cpp
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT last_output STREQUAL "40 2\n")
  message(FATAL_ERROR "unexpected consumer output: '${last_output}'")
endif()
