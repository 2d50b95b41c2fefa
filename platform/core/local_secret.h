#pragma once
// The one-time secret with which the account program signs in to a service
// on this machine without a form: the service writes it into the user's
// private runtime folder, the account program reads it from there. Only
// this user can read it, so holding it proves being this user.
#include <optional>
#include <string>

namespace qv {

// <runtime folder>/quorvane/local-sign-in-<port>; empty when there is no
// private runtime folder.
std::string LocalSignInSecretPath(int port);
// Writes the secret (mode 0600, the folder 0700 and ours). False when the
// folder cannot be had or is not private.
bool WriteLocalSignInSecret(int port, const std::string& secret);
// The secret, when the file is a regular file of ours that nobody else can
// read or write, in a private folder of ours; empty otherwise.
std::optional<std::string> ReadLocalSignInSecret(int port);
void RemoveLocalSignInSecret(int port);

}  // namespace qv
