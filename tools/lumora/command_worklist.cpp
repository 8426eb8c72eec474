// lumora worklist: the scheduled procedure steps of the Modality Worklist (C-FIND).
#include <time.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "dicomnet/worklist.h"
#include "net_config.h"
#include "worklist_text.h"

namespace {

// Parses options, checks date and modality, loads the network settings, applies any AE title
// override, chooses the peer, runs the query and prints the entries.
int RunWorklist(Library& library, const std::vector<std::string>& args) {
    std::string from, aet, date = "today";
    dicomnet::WorklistQuery query;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last falls through to the usage error, e.g. a
        // trailing "--from".
        if (a == "--from" && i + 1 < args.size())
            from = args[++i];
        else if (a == "--aet" && i + 1 < args.size())
            aet = args[++i];
        else if (a == "--date" && i + 1 < args.size())
            date = args[++i];
        else if (a == "--modality" && i + 1 < args.size())
            query.modality = args[++i];
        else if (a == "--json")
            json = true;
        else
            return UsageError("worklist", "unexpected argument: " + a);
    }
    std::string error;
    // The date text, "today" unless given, is converted here into the query's date field.
    if (!ParseWorklistDate(date, &query.date, &error)) return UsageError("worklist", error);
    // An empty modality skips this check; any other value must be one of the three codes.
    if (!query.modality.empty() && query.modality != "IO" && query.modality != "DX" &&
        query.modality != "PX")
        return UsageError("worklist", "--modality takes IO, DX or PX: " + query.modality);

    dicomnet::NetSettings settings;
    if (LoadNetSettings(library, &settings, &error) != LUMORA_OK) {
        std::fprintf(stderr, "lumora worklist: %s\n", error.c_str());
        return 1;
    }
    // The override is checked before it replaces the configured AE title.
    if (!aet.empty()) {
        if (!dicomnet::CheckAeTitle(aet, &error)) return UsageError("worklist", "--aet: " + error);
        settings.ourAeTitle = aet;
    }
    dicomnet::Peer peer;
    // Picks the peer from --from or from the configured worklist server, and reports an error if
    // neither gives one.
    if (!ChoosePeer(from, settings.worklist, "--from", "Worklist", &peer, &error))
        return UsageError("worklist", error);
    std::vector<dicomnet::WorklistEntry> entries;
    if (dicomnet::QueryWorklist(settings, peer, query, &entries, &error) != LUMORA_OK) {
        std::fprintf(stderr, "lumora worklist: %s\n", error.c_str());
        return 1;
    }
    // A successful query can still leave a message, such as entries that were left out; it goes to
    // stderr and the remaining entries are printed.
    if (!error.empty()) std::fprintf(stderr, "lumora worklist: %s\n", error.c_str());
    if (json) {
        // With no entries this prints an empty JSON array.
        nlohmann::json list = nlohmann::json::array();
        for (const dicomnet::WorklistEntry& e : entries) list.push_back(WorklistEntryJson(e));
        std::printf("%s\n", list.dump(2).c_str());
    } else {
        // Numbers start at 1, the form the help text gives for lumora scan --worklist-entry.
        for (size_t n = 0; n < entries.size(); ++n)
            std::printf("%s\n", WorklistEntryLine(n + 1, entries[n]).c_str());
    }
    return 0;
}

}  // namespace

LUMORA_COMMAND(worklist, "list the scheduled procedure steps of the Modality Worklist",
               "usage: lumora worklist [--from AET@HOST:PORT] [--aet OURS]\n"
               "                       [--date YYYYMMDD|today|all] [--modality IO|DX|PX] [--json]\n\n"
               "Asks the worklist server (default: [DICOM] Worklist of the configuration) for\n"
               "the scheduled procedure steps of the date (default today; all: any date) and\n"
               "the modality, and prints one line per step: its number (for lumora scan\n"
               "--worklist-entry), patient name, patient id, birth date, sex, accession\n"
               "number, scheduled date and time, modality, requested procedure and study\n"
               "instance UID, separated by \" | \". --json prints one JSON array of objects.\n"
               "Entries with values a DICOM file cannot hold are left out and named on stderr.\n",
               RunWorklist);
