#pragma once

#include <string>
#include <vector>

class ParameterManager;

// The values a dedicated server cannot do its job with, found once the
// configuration files and the command line are merged: a server that starts
// with one of them runs on without a word and serves nobody (it closes
// every connection, spins a core, listens elsewhere or ends every match at
// once). Command-line pieces whose values did not read count among them.
// Returns one line per refused value, naming its key, the value and why;
// empty when the server can start. A key the configuration lacks is left to
// its user.
std::vector<std::string> findUnworkableSettings(const ParameterManager& params,
                                                const std::vector<std::string>& refused_pieces);
