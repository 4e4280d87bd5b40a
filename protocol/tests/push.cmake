# The push service test runs the local cloud service and logs in through the network library.
if(TARGET protocol_push_service)
  add_dependencies(protocol_push_service vesk-service vesk_netul)
endif()
