/*
 * Routes a job request to the executor for its kind, passing the request and the runner's context
 * through unchanged. It runs on whatever thread calls it.
 */
#include "AnalyzeJob.h"
#include "BackgroundJobRunner.h"
#include "ExportJob.h"
#include "ImportJob.h"
#include "PreviewJob.h"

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
        executeAnalyze(request, context);
        break;
    case JobRequestKind::preview:
        executePreview(request, context);
        break;
    case JobRequestKind::exportFiles:
        executeProcess(request, context);
        break;
    // A request of kind none does nothing.
    case JobRequestKind::none:
        break;
    }
}

} // namespace quorvale
