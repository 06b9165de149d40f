#pragma once

namespace vorlex::testing {

// Points EPICS_CAS_SERVER_PORT of this test process (and of every daemon it
// starts) at a port free for both TCP and UDP, so that tests running in
// parallel never contend for the standard Channel Access port.
void use_private_ca_port();

}  // namespace vorlex::testing
