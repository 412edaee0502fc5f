#pragma once
// authorize_youtube: the creator consents in the system browser, Google redirects to a one-shot
// loopback listener, the code is exchanged with its PKCE verifier, the channel of the new tokens is
// looked up, and tokens and channel are saved together as the one saved authorisation. Nothing is
// stored before the very last step. Call from a task.
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/youtube/endpoints.h"
#include "platform/vault/vault.h"

namespace qv::youtube {

Result<bridge::YouTubeChannelIdentity> authorize_youtube(vault::Vault& vault, Clock& clock,
                                                         const GoogleEndpoints& endpoints);

}  // namespace qv::youtube
