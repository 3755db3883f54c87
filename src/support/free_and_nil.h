#pragma once
// Releasing objects whose release can fail (closing a channel, flushing a file)
// without letting that failure escape into the caller's clean-up. Such objects
// put the failing part into a Destroy() member; destructors themselves never throw.
// A failure is recorded in the destruction-error log under UD instead.

#include <memory>
#include <string>
#include <typeinfo>

namespace qm::support {

// Process-wide state of the destruction-error log.
struct DestructionLogState {
    int stage = 0;
    std::string className;
    int linesWritten = 0;
};
DestructionLogState& destructionLogState();

std::string demangledTypeName(const std::type_info& type);
// Writes one line for the current stage and class name; never fails.
void writeDestructionErrorLine();

template <class T>
void FreeAndNil3(std::unique_ptr<T>& ref) noexcept
{
    DestructionLogState& st = destructionLogState();
    st.stage = 1;
    if (!ref) {
        st.stage = 4;
        return;
    }
    try {
        st.stage = 2;
        st.className = demangledTypeName(typeid(*ref));
    } catch (...) {
        writeDestructionErrorLine();
        return;
    }
    try {
        st.stage = 3;
        std::unique_ptr<T> object = std::move(ref);  // the reference is cleared first
        if constexpr (requires(T& t) { t.Destroy(); }) object->Destroy();
    } catch (...) {
        writeDestructionErrorLine();
        return;
    }
    st.stage = 4;
}

}  // namespace qm::support
