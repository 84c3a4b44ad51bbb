// Loads arbitrary bytes as each of the five data files, saves, and checks that the saved file is
// well-formed and loads back to exactly what was in memory. Everything happens in one temporary folder:
// the folders that a loaded file names elsewhere (the recording folder) are not made (folder_seam.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "data/action_log.h"
#include "data/file_cipher.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/settings.h"
#include "folder_seam.h"
#include "temp_folder.h"

namespace {

// Set once by LLVMFuzzerInitialize, with a closing slash so that file names can be appended
// directly.
std::string g_folder;

// Aborts rather than asserts, so the check also holds in builds with NDEBUG, and the fuzzer
// records the abort as a crash with its input.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The stream is closed on return, so the load that follows sees all the bytes.
void Put(const std::string &path, const uint8_t *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

std::string Get(const std::string &path)
{
    // A file that cannot be opened gives an empty string, which the callers' size checks then
    // judge.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text field holds a terminator, no half character before it and only zero bytes after it.
void CheckText(const char *field, std::size_t size)
{
    std::size_t len = FieldText(field, size).size();
    // A length equal to the field's size would mean that no terminator was found.
    Check(len < size);
    for (std::size_t i = len; i < size; ++i)
        Check(field[i] == 0);
    std::size_t i = 0;
    // A lead byte steps over two bytes. If the last byte before the terminator is a lead byte, i
    // ends at len + 1 and the check below fails: with len 3 and a lead at index 2, i goes to 4.
    while (i < len)
        i += IsGbkLead(static_cast<unsigned char>(field[i])) ? 2 : 1;
    Check(i == len);
}
template <std::size_t N> void CheckText(const char (&field)[N])
{
    CheckText(field, N);
}

void CheckContact(const ContactRecord &c)
{
    CheckText(c.initials);
    CheckText(c.name);
    CheckText(c.mobile);
    CheckText(c.phone);
    CheckText(c.qq);
    CheckText(c.email);
    CheckText(c.company);
    CheckText(c.remark);
}

void CheckHistory(const HistoryRecord &h)
{
    CheckText(h.initials);
    CheckText(h.name);
    CheckText(h.number);
    CheckText(h.callTime);
    CheckText(h.duration);
}

// Whatever the bytes are, the load has to return 0 and the save has to write one full structure.
// The file is then deciphered and checked field by field, and loaded once more to compare with
// memory.
void SystemFile(const uint8_t *data, std::size_t size)
{
    const std::string path = g_folder + "system.cfg";
    Put(path, data, size);
    CSettings s;
    Check(s.LoadSystemConfig(path) == 0);
    s.AddAccount("10086", "pw", true, false);
    Check(s.SaveSystemConfig() == 0);
    std::string bytes = Get(path);
    Check(bytes.size() == sizeof(SystemConfig));
    FileCipher(bytes.data(), bytes.size());
    SystemConfig cfg;
    // The size was checked above, so the copy cannot read past the string.
    std::memcpy(&cfg, bytes.data(), sizeof cfg);
    for (const SavedAccount &a : cfg.accounts) {
        CheckText(a.account);
        CheckText(a.password);
        // Padding has to be zero as well: it is written to the file, and the comparison at the end
        // covers whole structures byte for byte.
        Check(a.padding[0] == 0 && a.padding[1] == 0);
    }
    Check(cfg.padding == 0);
    CSettings again;
    Check(again.LoadSystemConfig(path) == 0);
    Check(std::memcmp(&again.system, &s.system, sizeof cfg) == 0);
}

void UserFile(const uint8_t *data, std::size_t size)
{
    const std::string path = g_folder + "userinfo.cfg";
    Put(path, data, size);
    // Loading may create the recording folder named in the bytes, which is why the caller confines
    // mkdir before it gets here.
    CSettings s;
    Check(s.LoadUserConfig(path) == 0);
    Check(s.SaveUserConfig() == 0);
    std::string bytes = Get(path);
    Check(bytes.size() == sizeof(UserConfig));
    FileCipher(bytes.data(), bytes.size());
    UserConfig cfg;
    std::memcpy(&cfg, bytes.data(), sizeof cfg);
    CheckText(cfg.pathRecord);
    CSettings again;
    Check(again.LoadUserConfig(path) == 0);
    Check(std::memcmp(&again.user, &s.user, sizeof cfg) == 0);
}

void ContactFile(const uint8_t *data, std::size_t size)
{
    const std::string path = g_folder + "contact.dat";
    Put(path, data, size);
    CLocalStore s;
    Check(s.LoadContacts(path) == 0);
    ContactRecord c;
    std::memset(&c, 0, sizeof c);
    SetTextField(c.name, "new");
    // A zeroed record gets its id from AddContact, in the range of the user's own contacts.
    Check(s.AddContact(c) == 0 && c.id >= kFirstUserContactId);
    if (s.contacts.size() > 2)
        Check(s.DeleteContact(s.contacts[1].id) == 0);
    Check(s.SaveContacts() == 0);
    std::string bytes = Get(path);
    Check(bytes.size() % sizeof(ContactRecord) == 0);
    CLocalStore again;
    Check(again.LoadContacts(path) == 0);
    std::size_t saved = 0;
    // Just the contacts with an id from kFirstUserContactId up are written, and a load adds one
    // entry of its own. With 3 such contacts the file holds 3 records and the reloaded list has 4
    // entries.
    for (const ContactRecord &r : s.contacts)
        saved += r.id >= kFirstUserContactId;
    Check(again.contacts.size() == 1 + saved && bytes.size() == saved * sizeof(ContactRecord));
    for (const ContactRecord &r : again.contacts)
        CheckContact(r);
}

void HistoryFile(const uint8_t *data, std::size_t size)
{
    const std::string path = g_folder + "history.dat";
    Put(path, data, size);
    CLocalStore s;
    Check(s.LoadHistory(path) == 0);
    HistoryRecord h;
    std::memset(&h, 0, sizeof h);
    Check(s.AddHistory(h) == 0);
    Check(s.SaveHistory() == 0);
    std::string bytes = Get(path);
    Check(bytes.size() == s.history.size() * sizeof(HistoryRecord));
    CLocalStore again;
    Check(again.LoadHistory(path) == 0);
    Check(again.history.size() == s.history.size());
    // Records are compared by index, so a save or load that changed their order fails too.
    for (std::size_t i = 0; i < s.history.size(); ++i) {
        CheckHistory(again.history[i]);
        Check(std::memcmp(&again.history[i], &s.history[i], sizeof(HistoryRecord)) == 0);
    }
}

void ActionFile(const uint8_t *data, std::size_t size)
{
    const std::string path = g_folder + "action.dat";
    Put(path, data, size);
    CActionLog s;
    Check(s.Load(path) == 0);
    // One record is added after the load, so the save has something to write even when the input
    // gave no whole record.
    s.Record(ACT_CALL_DIAL);
    Check(s.Save() == 0);
    Check(Get(path).size() == s.Records().size() * sizeof(ActionRecord));
    CActionLog again;
    Check(again.Load(path) == 0);
    auto a = s.Records(), b = again.Records();
    Check(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        CheckText(b[i].happenTime);
        Check(std::memcmp(&a[i], &b[i], sizeof(ActionRecord)) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Static, because the folder has to outlast this call and serve every input of the run.
    static const TempFolder folder = TempFolder::InMemory("pl_data_fuzz."); // removed when the run ends
    Check(!folder.Path().empty());
    g_folder = folder.Path() + "/";
    setenv("XDG_DOCUMENTS_DIR", folder.Path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // The first byte chooses the file, so an empty input has nothing to choose with. An input of
    // one byte is still used and gives an empty file.
    if (size == 0)
        return 0;
    folderseam::confine(g_folder);
    const uint8_t *body = data + 1;
    std::size_t n = size - 1;
    // The remainder maps every byte value to one of the five files: 7 gives 2, the contact file.
    switch (data[0] % 5) {
    case 0:
        SystemFile(body, n);
        break;
    case 1:
        UserFile(body, n);
        break;
    case 2:
        ContactFile(body, n);
        break;
    case 3:
        HistoryFile(body, n);
        break;
    default:
        ActionFile(body, n);
        break;
    }
    // Other code in the process can make folders again after this. The count of refused folders
    // stays readable until the next confine.
    folderseam::release();
    return 0;
}
