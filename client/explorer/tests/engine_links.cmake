# The engine links' test runs the engine against the local cloud service.
if(TARGET explorer_engine_links_test)
  target_link_libraries(explorer_engine_links_test PRIVATE vesk_explorer_engine_links vesk_fake_http)
  add_dependencies(explorer_engine_links_test vesk-service vesk_netul)
  set_property(TEST explorer_engine_links_test APPEND PROPERTY LABELS engine)
endif()
