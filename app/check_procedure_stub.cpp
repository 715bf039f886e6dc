// Stand-in for the Check procedure until it is built: every Check fails
// without touching the device. The build uses it only while
// app/check_procedure.cpp is missing.

#include "app/check_procedure.h"

CCheckProcedure::CCheckProcedure(CUpgradeEngine& engine, IStatusList& list, ICheckWindow& window,
                                 bool bUseEmbeddedImages, std::string programFolder)
    : m_engine(engine),
      m_list(list),
      m_window(window),
      m_bUseEmbeddedImages(bUseEmbeddedImages),
      m_strProgramFolder(std::move(programFolder))
{
}

bool CCheckProcedure::CheckDevice()
{
    m_list.DeleteAllItems();
    return false;
}

bool CCheckProcedure::FindPackageFiles() { return false; }

void CCheckProcedure::ReadWirelessVersions(const std::string& /*downloaderText*/) {}

int CCheckProcedure::ShowWarning(uint32_t id) { return m_window.ShowWarning(id); }
