// lumora echo: C-ECHO to a DICOM peer, to check the address, the AE titles and the network.
#include <cstdio>

#include "commands.h"
#include "dicomnet/verify.h"
#include "net_config.h"

namespace {

// Takes one address, the first argument that does not begin with '-', and an optional --aet value.
// A second address, a trailing --aet without a value, or any other dash argument ends in a usage
// error.
int RunEcho(Library& library, const std::vector<std::string>& args) {
    std::string address, aet;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--aet" && i + 1 < args.size())
            aet = args[++i];
        else if (address.empty() && !args[i].empty() && args[i][0] != '-')
            address = args[i];
        else
            return UsageError("echo", "unexpected argument: " + args[i]);
    }
    if (address.empty()) return UsageError("echo", "no address named (AET@HOST:PORT)");
    dicomnet::NetSettings settings;
    std::string error;
    // The configured settings are loaded before --aet is applied, so --aet replaces only our AE
    // title and keeps the other settings from the configuration.
    if (int r = LoadNetSettings(library, &settings, &error); r != LUMORA_OK) {
        std::fprintf(stderr, "lumora echo: %s\n", error.c_str());
        return 1;
    }
    if (!aet.empty()) settings.ourAeTitle = aet;
    dicomnet::Peer peer;
    // The peer address is parsed before the --aet value is checked, so a bad address is reported
    // first. Both failures share UsageError's exit code.
    if (!dicomnet::ParsePeer(address, &peer, &error) ||
        (!aet.empty() && !dicomnet::CheckAeTitle(aet, &error)))
        return UsageError("echo", error);
    // A failed settings load or a failed echo exits with 1, apart from usage errors, and the
    // printed reason comes from the error text the call filled in.
    if (dicomnet::Echo(settings, peer, &error) != LUMORA_OK) {
        std::fprintf(stderr, "lumora echo: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s answered the echo (we are %s)\n", dicomnet::PeerText(peer).c_str(),
                settings.ourAeTitle.c_str());
    return 0;
}

}  // namespace

LUMORA_COMMAND(echo, "check a DICOM peer with C-ECHO",
               "usage: lumora echo AET@HOST:PORT [--aet OURS]\n\n"
               "Sends a C-ECHO to the peer with the AE title AET at HOST:PORT (an IPv6 host in\n"
               "brackets), as OURS (default: [DICOM] AETitle of the configuration, else\n"
               "LUMORA). Exit status 0 when the peer answers; otherwise the reason is printed.\n",
               RunEcho);
