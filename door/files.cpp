// The existence test: the directory search for the name with every kind of entry in its mask.
// Keeps no state.
#include "door/files.h"

#include "platform/dos/dos.h"

namespace door {

bool fileExists(FileName name) {
    name.cut(longestFileName);
    pc::SearchRecord found;
    return pc::findFirst(name.view(), pc::attrAnyFile, found) == 0;
}

} // namespace door
