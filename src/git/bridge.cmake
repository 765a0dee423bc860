# The page's Git commands: argument decoding, the hand-off of each Git job to
# a blocking worker, and the JSON answers. Kept as objects of their own so
# tests and benchmarks can pair them with operations of their own making.
add_library(vantrope_git_bridge OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker.cpp)
target_include_directories(vantrope_git_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantrope_git_bridge
  PUBLIC vantrope_tasks nlohmann_json::nlohmann_json
  PRIVATE vantrope_warnings)

add_library(vantrope_git_commands STATIC $<TARGET_OBJECTS:vantrope_git_bridge>)
target_link_libraries(vantrope_git_commands
  PUBLIC vantrope_git vantrope_tasks nlohmann_json::nlohmann_json
  PRIVATE vantrope_warnings)
