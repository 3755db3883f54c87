/*
 * Wraps support's ReplacingFile so that every SupportError it raises, in construction, write or
 * commit, comes out as a PatchError carrying the same message.
 */
#include "patch/output_file.h"

#include "patch/patch_errors.h"
#include "support/errors.h"

namespace qm::patch {
namespace {

// Returns whatever work returns, which is what lets the constructor's initializer take the
// ReplacingFile through it.
template <typename Work>
auto asPatchError(Work work)
{
    try {
        return work();
    } catch (const support::SupportError& e) {
        throw PatchError(e.what());
    }
}

}  // namespace

// inPlaceFallback selects the in-place writing that the header describes for a folder that takes
// no new file.
OutputFile::OutputFile(const std::string& path)
    : file_(asPatchError([&] { return support::ReplacingFile(path, {.inPlaceFallback = true}); }))
{
}

void OutputFile::write(std::string_view bytes)
{
    asPatchError([&] { file_.write(bytes); });
}

void OutputFile::commit()
{
    asPatchError([&] { file_.commit(); });
}

}  // namespace qm::patch
