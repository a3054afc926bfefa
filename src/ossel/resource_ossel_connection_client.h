// ossel_connection_client: one application enabled on a connection, beside
// the ones others enable. The service replaces `enabled_clients` only whole,
// so each change is a read-modify-write of the list, one at a time per
// connection (ossel/keyed_lock.h). Its id is "<connection_id>:<client_id>".
#pragma once

#include "framework/resource.h"

namespace ossel {

framework::Resource newConnectionClient();

}  // namespace ossel
