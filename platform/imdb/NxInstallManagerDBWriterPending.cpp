// Members of the writer that another topic builds (the client's install and
// patch records). Until that branch is merged each answers as failed, so that
// nothing passes on work that was never done.
#include "platform/db/DBResult.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

int NxInstallManagerDBWriter::UpdateStaticClientProperties(int)
{
    return NXDB_E_MISUSE;
}
