# Security identifier forms (binary and text): a leaf library, shared by the agent's
# identifier object and the snoop record codec (and so the driver stand-in).
add_library(kestavo_sid_form STATIC ${CMAKE_CURRENT_LIST_DIR}/SidForm.cpp)
target_include_directories(kestavo_sid_form PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_messaging PUBLIC kestavo_sid_form)
