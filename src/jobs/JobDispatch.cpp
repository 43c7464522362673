#include "BackgroundJobRunner.h"
#include "ImportJob.h"

namespace quorvale
{

void runJobOfKind(JobRequest& request, JobContext& context)
{
    switch (request.kind)
    {
    case JobRequestKind::import:
        executeImport(request, context);
        break;
    case JobRequestKind::analyze:
    case JobRequestKind::preview:
    case JobRequestKind::exportFiles:
    case JobRequestKind::none:
        break;
    }
}

} // namespace quorvale
