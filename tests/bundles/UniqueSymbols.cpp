// Defines what libstdc++'s headers make STB_GNU_UNIQUE in every module built
// with GCC: std::piecewise_construct and make_shared's type tag. glibc keeps
// the first module that brings them into a process mapped for good; loaded
// before the bundles, this library takes that part, as another plug-in does in
// a host, and the bundles loaded after it really unmap when closed.
#include <memory>
#include <utility>

extern "C" __attribute__ ((visibility ("default"))) const void* lumoUniqueSymbols()
{
    static const auto shared = std::make_shared<int> (0);
    return shared != nullptr ? static_cast<const void*> (&std::piecewise_construct) : nullptr;
}
