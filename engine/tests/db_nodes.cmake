# The local database reaches SQLite through the engine library; the node snapshot file has a
# benchmark of its own.
pkg_check_modules(VESK_ENGINE_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
get_target_property(vesk_engine_type vesk_engine TYPE)
if(vesk_engine_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(vesk_engine INTERFACE PkgConfig::VESK_ENGINE_SQLITE)
else()
  target_link_libraries(vesk_engine PUBLIC PkgConfig::VESK_ENGINE_SQLITE)
endif()

vesk_benchmark(engine_node_snapshot_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes/node_snapshot_bench.cpp
  LIBS vesk_engine)

vesk_benchmark(engine_sync_db_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/sync_db_bench.cpp
  LIBS vesk_engine)
