# The runner, upload and download tests script the network library with the in-process fake.
foreach(t protocol_transfer_exec protocol_transfer_upload protocol_transfer_download)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE vesk_fake_http)
  endif()
endforeach()
# The service test runs the local cloud service and the network library.
if(TARGET protocol_transfer_service)
  add_dependencies(protocol_transfer_service vesk-service vesk_netul)
endif()
