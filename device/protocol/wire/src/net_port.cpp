/*
 * Compiles the port template's members for both protocol versions.
 */
#include "net_port_impl.h"

namespace net {

template class net_port_tt<kx_v1_protocol>;
template class net_port_tt<kx_v2_protocol>;

}  // namespace net
