# Version resources: the block each program carries (an object library, linked into the
# program itself so it is kept) and the reader.
add_library(kestavo_version_block OBJECT ${CMAKE_CURRENT_LIST_DIR}/version_block.cpp)
target_compile_definitions(kestavo_version_block PRIVATE KESTAVO_VERSION_TEXT="${KESTAVO_VERSION_TEXT}")
if(KESTAVO_GIT_COMMIT)
  target_compile_definitions(kestavo_version_block PRIVATE KESTAVO_GIT_COMMIT="${KESTAVO_GIT_COMMIT}")
endif()

add_library(kestavo_platform_version STATIC ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp)
target_link_libraries(kestavo_platform_version PUBLIC kestavo_platform)
