#pragma once
// The provider's services as the application uses them on Linux: the filter bundle under
// share/velk beside the program, the filter service started by its systemd unit when the
// program is installed and from the stage folder's libexec/velk otherwise, the preferences
// file in the user's configuration folder, the platform's IPC and code identity.
#include "app/collection/real_network_flow_provider.h"

namespace velk::app::collection {

ProviderDependencies defaultProviderDependencies(platform::Executor& main);

}  // namespace velk::app::collection
