# The web-service client: reply framing and reading (unit), the transport and the client's
# tables against the simulated cloud service and the scripted raw peer.
# One program for the part (cmake/kx.cmake, kx_test_join).
kx_test_join(kx_test_cloud_service)
set(kx_cloud_service_tests ${CMAKE_CURRENT_LIST_DIR}/service)
kx_test(kx_cloud_reply_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/http_reply_test.cpp ${kx_cloud_service_tests}/reply_reading_test.cpp
          ${kx_cloud_service_tests}/reply_budget_test.cpp ${kx_cloud_service_tests}/reader_failure_test.cpp
          ${kx_cloud_service_tests}/transfer_configs_test.cpp
          ${kx_cloud_service_tests}/lean_reply_test.cpp
  LIBS kx_cloud kx_sim_cloud)
target_include_directories(kx_cloud_reply_test PRIVATE ${CMAKE_SOURCE_DIR}/device/cloud/src)
# APART: it bounds the growth of the process's peak memory, which other parts would have raised.
kx_test(kx_cloud_hostile_reply_test LABEL cloud APART
  SOURCES ${kx_cloud_service_tests}/hostile_reply_test.cpp
  LIBS kx_cloud)
target_include_directories(kx_cloud_hostile_reply_test PRIVATE ${CMAKE_SOURCE_DIR}/device/cloud/src)
# PER_CASE: each case bounds the growth of its own process's peak memory. Its cases read the lists
# of a 100,000-device account and 16,385 entries of each kind, counting every allocation: 5 to 25 s
# each in a sanitized build on a quiet machine, ten times that on a crowded one.
kx_test(kx_cloud_list_memory_test LABEL cloud PER_CASE TIMEOUT 600
  SOURCES ${kx_cloud_service_tests}/list_memory_test.cpp
  LIBS kx_cloud kx_sim_cloud)
target_include_directories(kx_cloud_list_memory_test PRIVATE ${CMAKE_SOURCE_DIR}/device/cloud/src)
kx_test(kx_cloud_transport_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/transport_test.cpp ${kx_cloud_service_tests}/framing_test.cpp
          ${kx_cloud_service_tests}/tls_test.cpp
  LIBS kx_cloud kx_sim_cloud)
kx_test(kx_cloud_tables_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/tables_test.cpp
  LIBS kx_cloud kx_sim_cloud)
kx_test(kx_cloud_operations_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/sign_in_test.cpp ${kx_cloud_service_tests}/operations_test.cpp
          ${kx_cloud_service_tests}/alarms_test.cpp ${kx_cloud_service_tests}/sharing_admin_test.cpp
          ${kx_cloud_service_tests}/update_test.cpp
  LIBS kx_cloud kx_sim_cloud)
kx_test(kx_cloud_groups_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/groups_test.cpp
  LIBS kx_cloud kx_sim_cloud)
# A device list with one escaped character, and what one client keeps across its lists.
kx_test(kx_cloud_list_reading_test LABEL cloud
  SOURCES ${kx_cloud_service_tests}/escaped_list_test.cpp ${kx_cloud_service_tests}/kept_budget_test.cpp
  LIBS kx_cloud kx_sim_cloud)
target_include_directories(kx_cloud_list_reading_test PRIVATE ${CMAKE_SOURCE_DIR}/device/cloud/src)
