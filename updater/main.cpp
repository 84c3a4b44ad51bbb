// The updater: started by the client at its exit with one parameter, the update text (see
// update_params.h). Every outcome goes to "updater.log" in the client's log folder.
#include <csignal>
#include <cstdlib>
#include <string>

#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/logger.h"
#include "service/signature.h"
#include "updater/update_params.h"
#include "updater/update_run.h"

int main(int argc, char **argv)
{
    g_logger.Init(kLogFolder, "updater");
    if (argc != 2) {
        g_logger.Write("updater: expected one parameter text, got %d", argc - 1);
        return 2;
    }
    UpdateOptions options;
    options.publicKeyPem = UpdatePublicKey();
#ifdef PL_UPDATER_KEY_FROM_ENV
    // The tests' build of the updater only: the tests make their own key.
    if (const char *key = std::getenv("PL_TEST_UPDATE_PUBKEY"))
        options.publicKeyPem = key;
    if (const char *wait = std::getenv("PL_TEST_UPDATE_WAIT_MS"))
        options.waitMs = std::atoi(wait);
    // A kill -9 at the step of that number (UpdateStep, from 0).
    if (const char *step = std::getenv("PL_TEST_UPDATE_KILL_AT")) {
        const int killAt = std::atoi(step);
        options.reached = [killAt](UpdateStep reached) {
            if (static_cast<int>(reached) == killAt)
                raise(SIGKILL);
        };
    }
#endif
    UpdateParams params;
    std::string why;
    if (!ParseUpdateParams(argv[1], params, why)) {
        g_logger.Write("updater: %s", Utf8ToGbk(why).c_str());
        return 3;
    }
    if (RunUpdate(params, options, why) != 0) {
        g_logger.Write("updater: update failed, old program kept: %s", Utf8ToGbk(why).c_str());
        return 4;
    }
    g_logger.Write("updater: %s replaced and started", Utf8ToGbk(params.dst).c_str());
    return 0;
}
