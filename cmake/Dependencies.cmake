# Third-party dependencies: Python from the project venv, pybind11, Arrow from the pinned pyarrow
# wheel, MLIR/LLVM 19 (shared libMLIR and libLLVM only), abseil, nsync, tl-expected, GoogleTest.

find_package(Python 3.13 EXACT REQUIRED COMPONENTS Interpreter Development.Module)

execute_process(COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
                OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
find_package(pybind11 2.13 REQUIRED CONFIG)

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import pyarrow, numpy; print(pyarrow.get_include()); print(pyarrow.get_library_dirs()[0]); print(numpy.get_include())"
  OUTPUT_VARIABLE _pyarrow_out OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" _pyarrow_out "${_pyarrow_out}")
list(GET _pyarrow_out 0 ARROW_INCLUDE_DIR)
list(GET _pyarrow_out 1 ARROW_LIB_DIR)
list(GET _pyarrow_out 2 NUMPY_INCLUDE_DIR)
set(ARROW_LIB_DIR "${ARROW_LIB_DIR}" CACHE INTERNAL "")

foreach(_lib arrow arrow_compute arrow_acero arrow_dataset parquet arrow_python)
  find_library(_path_${_lib} NAMES ${_lib} PATHS "${ARROW_LIB_DIR}" NO_DEFAULT_PATH REQUIRED)
  add_library(Arrow::${_lib} SHARED IMPORTED GLOBAL)
  set_target_properties(Arrow::${_lib} PROPERTIES
    IMPORTED_LOCATION "${_path_${_lib}}"
    INTERFACE_INCLUDE_DIRECTORIES "${ARROW_INCLUDE_DIR}")
endforeach()
set_property(TARGET Arrow::arrow_python APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${NUMPY_INCLUDE_DIR}")
# Everything we build finds the wheel's Arrow at run time, so the module and pyarrow share one copy.
set(CMAKE_BUILD_RPATH "${ARROW_LIB_DIR}")
set(CMAKE_INSTALL_RPATH "${ARROW_LIB_DIR}")

find_package(MLIR REQUIRED CONFIG PATHS /usr/lib/llvm-19/lib/cmake/mlir NO_DEFAULT_PATH)
set(MLIR_TABLEGEN_EXE "${LLVM_TOOLS_BINARY_DIR}/mlir-tblgen")
list(APPEND CMAKE_MODULE_PATH "${MLIR_CMAKE_DIR}" "${LLVM_CMAKE_DIR}")
include(TableGen)
include(AddLLVM)
include(AddMLIR)
add_library(velocane_mlir INTERFACE)
target_include_directories(velocane_mlir SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS} ${MLIR_INCLUDE_DIRS})
target_link_libraries(velocane_mlir INTERFACE MLIR LLVM)
add_library(velocane_llvm INTERFACE)
target_include_directories(velocane_llvm SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
target_link_libraries(velocane_llvm INTERFACE LLVM)

find_package(absl REQUIRED CONFIG)
find_package(nlohmann_json 3 REQUIRED CONFIG)
find_package(tl-expected REQUIRED CONFIG)
find_library(NSYNC_LIB nsync REQUIRED)
find_library(NSYNC_CPP_LIB nsync_cpp REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
if(NOT LLVM_VERSION_MAJOR EQUAL 19)
  message(FATAL_ERROR "MLIR/LLVM 19 is required, found ${LLVM_PACKAGE_VERSION}")
endif()
