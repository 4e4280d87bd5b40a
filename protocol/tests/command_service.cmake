# The command test runs the local cloud service and the network library, and reads what the
# service stored from its database.
if(TARGET protocol_command_service)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(protocol_command_service PRIVATE SQLite::SQLite3)
  add_dependencies(protocol_command_service vesk-service vesk_netul)
endif()
