/*
 * Stores a table change as a text record of three lines, the state word, the positions before and
 * the positions after, and reads it back strictly. AppendLine and ParseLine are counterparts and
 * must agree on the format. A record that deviates from what WriteTableChange produces, in line
 * count, state word, number of positions or form of an identifier, is reported as corrupted.
 */
#include "registry/TableJournal.h"

#include <string>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"

#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "registry/RegularFiles.h"

namespace vemto::radiohub {

namespace {

constexpr char kPending[] = "pending";
constexpr char kFinished[] = "finished";
// Three lines of at most ten identifiers of twelve digits.
constexpr size_t kRecordLimit = 1023;

// A free position leaves its place between the commas empty: "0A1B2C3D", "" and "11223344" become
// "0A1B2C3D,,11223344", so the index of each identifier survives.
void AppendLine(nsACString& aText, const std::vector<nsCString>& aIds) {
  for (size_t i = 0; i < aIds.size(); ++i) {
    if (i) aText.Append(',');
    aText.Append(aIds[i]);
  }
  aText.Append('\n');
}

bool ParseLine(const std::string& aLine, size_t aPositions, nsresult (*aCanonical)(nsACString&),
               std::vector<nsCString>* aIds) {
  aIds->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = aLine.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the line.
    nsCString id(aLine.substr(start, comma == std::string::npos ? comma : comma - start).c_str());
    if (!id.IsEmpty()) {
      nsCString canonical(id);
      // The identifier must already be in canonical form: "0a1b2c3d" is refused even where
      // `aCanonical` would accept and upper-case it.
      if (NS_FAILED(aCanonical(canonical)) || !canonical.Equals(id)) return false;
    }
    aIds->push_back(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An empty line still yields one free position, so it fits a table of one position and no other.
  return aIds->size() == aPositions;
}

}  // namespace

nsresult WriteTableChange(const char* aPath, const TableChange& aChange) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceFile(nsDependentCString(aPath), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString text(aChange.finished ? kFinished : kPending);
  text.Append('\n');
  AppendLine(text, aChange.before);
  AppendLine(text, aChange.after);
  return WriteFileAtomically(file, text);
}

nsresult ReadTableChange(const char* aPath, size_t aPositions, nsresult (*aCanonical)(nsACString&),
                         TableChange* aChange, bool* aFound) {
  *aFound = false;
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceFile(nsDependentCString(aPath), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_OK;
  *aFound = true;
  // `aFound` is true from here on, so a record that cannot be read is still reported as present.
  nsAutoCString path;
  rv = file->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string text;
  rv = ReadRegularFile(path.get(), kRecordLimit, &text);
  if (rv == NS_ERROR_FILE_TOO_BIG) return NS_ERROR_FILE_CORRUPTED;
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // Each line ends in a newline when written, so a last line without one means a record cut off.
    if (end == std::string::npos) return NS_ERROR_FILE_CORRUPTED;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 3 || (lines[0] != kPending && lines[0] != kFinished))
    return NS_ERROR_FILE_CORRUPTED;
  // `aChange` is filled in as the lines are parsed, so after a corrupted answer it may hold part
  // of the record and must not be used.
  aChange->finished = lines[0] == kFinished;
  if (!ParseLine(lines[1], aPositions, aCanonical, &aChange->before) ||
      !ParseLine(lines[2], aPositions, aCanonical, &aChange->after))
    return NS_ERROR_FILE_CORRUPTED;
  return NS_OK;
}

nsresult RemoveTableChange(const char* aPath) {
  nsresult rv = RemoveDeviceTree(nsDependentCString(aPath));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> root;
  rv = DeviceFile(nsLiteralCString(kProfileRoot), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  // The removal is a change to the folder, so the folder is what gets flushed. Otherwise the
  // record could reappear after a power cut and be acted on at the next start.
  return SyncFile(root);
}

nsresult RemoveUnfinishedTableChange(const char* aPath) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceFile(nsDependentCString(aPath), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  return RemoveUnfinishedWrite(file);
}

}  // namespace vemto::radiohub
