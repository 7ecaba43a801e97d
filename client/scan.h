// The agent tree scan: every value of client/tree.h, in a fixed order, level by level (a
// level's requests need the keys that the level before found): each level in FCGETM
// requests of as many values as fit where the agent answers them, else one FCGET request
// per value, each on its own connection. Requests that need the driver stop once a reply shows the
// driver session closed or timing out; counts are capped; see client/README.md. The
// steps are client/scan_steps.h's; client/scan_async.h drives them without blocking.
#pragma once

#include "client/scan_options.h"
#include "client/target.h"
#include "client/tree.h"

namespace kavclient {

// Scans the agent at target (resolved first) or at a resolved endpoint. Never fails as
// a call: an agent that cannot be resolved or reached gives a tree whose
// agent.reachable is false and agent.error says why.
Tree scan(const Target& target, const ScanOptions& options = {});
Tree scan(const Endpoint& endpoint, const ScanOptions& options = {});

}  // namespace kavclient
