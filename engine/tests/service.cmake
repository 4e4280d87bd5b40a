# The engine programs that run against the local cloud service need it and the network library.
foreach(t engine_engine_service engine_engine_scenarios engine_share_replies engine_net_tests engine_stats_upload engine_thumbnail_service)
  if(TARGET ${t})
    add_dependencies(${t} vesk-service vesk_netul)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES TIMEOUT 300)
    endif()
  endif()
endforeach()
