# The device tree: nodes, manager, name keys, sorting and filtering, list updates, and the
# randomized invariant check. The tests look at the implementation classes in src/tree.
# One program for the part (cmake/kx.cmake, kx_test_join).
kx_test_join(kx_test_cloud_tree)
set(kx_cloud_tree_tests node manager order updates invariants index deep)
foreach(t IN LISTS kx_cloud_tree_tests)
  kx_test(kx_cloud_tree_${t}_test LABEL cloud SOURCES tree/${t}_test.cpp LIBS kx_cloud)
  target_include_directories(kx_cloud_tree_${t}_test PRIVATE
    ${PROJECT_SOURCE_DIR}/device/cloud/src/tree ${CMAKE_CURRENT_SOURCE_DIR}/tree)
endforeach()
# The list updates on generated companies: against a plain model of the rules, and at 100 000.
kx_test(kx_cloud_tree_scale_test LABEL cloud SOURCES tree/scale_test.cpp LIBS kx_cloud kx_sim_cloud)
target_include_directories(kx_cloud_tree_scale_test PRIVATE
  ${PROJECT_SOURCE_DIR}/device/cloud/src/tree ${CMAKE_CURRENT_SOURCE_DIR}/tree)
