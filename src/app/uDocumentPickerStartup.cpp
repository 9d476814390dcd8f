// The document picker the program creates during static start-up. This object
// is linked into the program itself (not taken from the library on demand),
// so it exists whether or not any code refers to it; tests that use the
// helper class do not link it and so never load texts from the real home.
#include "uIOSDocumentPickerAction.h"

#include <utility>

namespace {

// Constant-initialised: null before the holder below runs and after it ends.
TDocumentPickerHelper *GDocumentPickerHelper = nullptr;

// Creates the helper during static initialisation and frees it at program
// end, after the window and the application object are gone.
struct TDocumentPickerHolder
{
    TDocumentPickerHolder() { GDocumentPickerHelper = new TDocumentPickerHelper(); }
    ~TDocumentPickerHolder() { delete std::exchange(GDocumentPickerHelper, nullptr); }
    TDocumentPickerHolder(const TDocumentPickerHolder &) = delete;
    TDocumentPickerHolder &operator=(const TDocumentPickerHolder &) = delete;
} GDocumentPickerHolder;

} // namespace

TDocumentPickerHelper *DocumentPickerHelper()
{
    return GDocumentPickerHelper;
}
