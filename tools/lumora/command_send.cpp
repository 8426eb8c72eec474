// lumora send: C-STORE of DICOM files to the PACS; what cannot be stored waits in the
// outbox, which `lumora send --outbox` empties.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "dicomnet/store.h"
#include "net_config.h"

namespace {

// Arguments may come in any order. --to and --aet each take the next argument, and a later one
// replaces an earlier one. Every argument that does not begin with '-' is a file to send.
int RunSend(Library& library, const std::vector<std::string>& args) {
    std::string to, aet;
    bool outboxMode = false, all = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--to" && i + 1 < args.size())
            to = args[++i];
        else if (a == "--aet" && i + 1 < args.size())
            aet = args[++i];
        else if (a == "--outbox")
            outboxMode = true;
        else if (a == "--all")
            all = true;
        else if (!a.empty() && a[0] != '-')
            files.push_back(a);
        else
            return UsageError("send", "unexpected argument: " + a);
    }
    // Exactly one mode is allowed: either --outbox or at least one file, never both and never
    // neither.
    if (outboxMode == !files.empty())
        return UsageError("send", outboxMode ? "--outbox takes no files" : "no files named");
    if (all && !outboxMode) return UsageError("send", "--all goes with --outbox");
    // Only the outbox mode may run without --to. It then gets an empty --to, and ChoosePeer falls
    // back on the configured PACS.
    if (!outboxMode && to.empty()) return UsageError("send", "no destination (--to AET@HOST:PORT)");

    dicomnet::NetSettings settings;
    std::string error;
    if (LoadNetSettings(library, &settings, &error) != LUMORA_OK) {
        std::fprintf(stderr, "lumora send: %s\n", error.c_str());
        return 1;
    }
    // The own AE title is checked before it replaces the configured one, so a bad --aet never
    // reaches the association.
    if (!aet.empty()) {
        if (!dicomnet::CheckAeTitle(aet, &error)) return UsageError("send", "--aet: " + error);
        settings.ourAeTitle = aet;
    }
    dicomnet::Peer peer;
    // ChoosePeer settles the destination from --to and settings.pacs. Any error it reports is
    // shown as a usage error with the command's usage.
    if (!ChoosePeer(to, settings.pacs, "--to", "PACS", &peer, &error)) return UsageError("send", error);
    // The outbox is needed in both modes: the file mode keeps failed files in it, and the outbox
    // mode sends from it.
    dicomnet::Outbox outbox(settings.outboxDir);

    if (outboxMode) {
        std::vector<std::pair<std::string, dicomnet::StoreOutcome>> outcomes;
        // The all flag is passed on unchanged. Each handled file comes back in outcomes with its
        // stored flag and reason.
        const int r = dicomnet::FlushOutbox(settings, peer, outbox, &outcomes, all);
        for (const auto& [file, o] : outcomes) {
            if (o.stored)
                std::printf("stored: %s (%s)\n", file.c_str(), o.reason.c_str());
            else
                std::fprintf(stderr, "lumora send: %s stays in the outbox: %s\n", file.c_str(),
                             o.reason.c_str());
        }
        // The sent count is the number of outcomes marked stored. The left count is whatever
        // outbox.Items() lists once the flush is over.
        std::printf("outbox %s: %zu sent, %zu left\n", outbox.dir().c_str(),
                    size_t(std::count_if(outcomes.begin(), outcomes.end(),
                                         [](const auto& p) { return p.second.stored; })),
                    outbox.Items().size());
        // The exit code follows FlushOutbox's result alone. Files that stayed are printed above
        // but do not decide it.
        return r == LUMORA_OK ? 0 : 1;
    }
    int failed = 0;
    for (const std::string& file : files) {
        // Each file goes through SendOrKeep on its own. The outcome says whether the file was
        // stored, why not, and whether a later retry can help.
        const dicomnet::StoreOutcome o = dicomnet::SendOrKeep(settings, peer, file, outbox);
        if (o.stored) {
            std::printf("stored: %s (%s)\n", file.c_str(), o.reason.c_str());
        } else {
            // A failed file does not stop the ones after it. The count only decides the exit
            // status.
            ++failed;
            std::fprintf(stderr, "lumora send: %s not stored: %s; a copy waits in the outbox %s%s\n",
                         file.c_str(), o.reason.c_str(), outbox.dir().c_str(),
                         o.retryable ? "" : " (not retried: the PACS refuses it; `lumora send "
                                            "--outbox --all` after its set-up is changed)");
        }
    }
    // Exit 0 only when every named file was stored, otherwise 1, however many files failed.
    return failed == 0 ? 0 : 1;
}

}  // namespace

LUMORA_COMMAND(send, "store DICOM files on the PACS (C-STORE), with the outbox",
               "usage: lumora send FILE... --to AET@HOST:PORT [--aet OURS]\n"
               "       lumora send --outbox [--all] [--to AET@HOST:PORT] [--aet OURS]\n\n"
               "Stores each DICOM file on the PACS, each on its own association. Exit status 0\n"
               "only when every file was stored with a success status; each failed file is\n"
               "named with the status or error, and a copy of it goes into the outbox\n"
               "([DICOM] Outbox, default \"outbox\" beside the image folder; `lumora where`\n"
               "shows it) with the reason beside it (FILE.reason).\n"
               "--outbox sends what the outbox holds (to the configured [DICOM] PACS without\n"
               "--to) and removes each file once stored. Files the PACS refused for good (a\n"
               "SOP class it does not take, a wrong AE title) stay and are not retried unless\n"
               "--all is given. With [DICOM] StorageCommitment=1 a file counts as stored only\n"
               "once the PACS has committed it.\n",
               RunSend);
