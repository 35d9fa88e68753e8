/*
 * Raises the stop exception with its one fixed message.
 */
#include "platform/net_errors.h"

namespace kld {

void RaiseConnectionStopped() { throw EConnectionStopped("The connection was stopped on request."); }

}  // namespace kld
