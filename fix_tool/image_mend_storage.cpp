// MendImage with a reader and a report of its own. A file of its own, so that
// a program that passes its own to MendImageWith (the page) links neither.
#include "image_mend.h"

namespace {

// Large (the report about 7 MiB): static, not on the stack.
D88File reader;
Report report;

}  // namespace

MendResult MendImage(const char* image, FILE* output, const MendOptions& options, MendLog log,
                     void* context) {
  return MendImageWith(reader, report, image, output, options, log, context);
}
