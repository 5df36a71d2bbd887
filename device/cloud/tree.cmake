# The device tree registers its node and manager classes while the program loads; keep the
# registering object file in every program that links the library.
target_link_options(kx_cloud INTERFACE "LINKER:--undefined=bio_device_tree_anchor")
