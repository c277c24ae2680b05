#pragma once
// A console change of a cluster-group client (its nodes and its packages)
// turned into client-setup requests: the wanted packages are compared with
// what the database records for the first listed node and for the group, and
// the wanted nodes with the nodes mapped to the group today (a mapped node
// that never confirmed its configuration counts as joining). Up to three
// requests result: configure (joining nodes, added packages), de-configure
// (leaving nodes, removed packages) and pre-configure (chosen packages found
// nowhere yet). Their node entries name the group and one physical node each;
// they are completed from the database before they are sent.
#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace NxEntities {
class ComponentEntity;
}

// Splits the console's packages into pre-configure, configure and
// de-configure lists and builds the list of the group's packages that stay
// together with the added ones (new-and-existing). `groupPackageCount` is the
// number of packages configured on the group; `packagesFromConsole` whether
// the console sent any. An absent package list in the console request means
// that no package is wanted: every package of the group is de-configured.
// 0 (also when there is nothing to compare); -1 without client information
// or when a database read fails; -10 without a cluster-group client name.
int GetPackageToBeConfiguredDeConfigured(App::SetClientPropertiesRequest* request,
                                         std::vector<NXInstallManager::PackageInformation>& configure,
                                         std::vector<NXInstallManager::PackageInformation>& deconfigure,
                                         std::vector<NXInstallManager::PackageInformation>& preconfigure,
                                         std::vector<NXInstallManager::PackageInformation>& newAndExisting,
                                         int& groupPackageCount, bool& packagesFromConsole);

// Replaces the list by its packages and the packages they need, each once, in
// dependency order (for an install when `forInstall`). Packages a cluster
// group may not carry are not brought in as dependencies; a listed package
// itself always stays. The list is left as it is when nothing results.
void GetDependencyPackages(std::vector<NXInstallManager::PackageInformation>& packages, bool forInstall);
// As above over console components; every dependency is brought in.
void GetDependencyPackages(std::vector<NxEntities::ComponentEntity>& components, bool forInstall);

// Appends the base packages of an operating system: 1 for a Windows OS text,
// else 1003 and 1002.
void GetBasePackages(std::vector<NXInstallManager::PackageInformation>& packages, std::string& osText);

// Forms the requests that bring the cluster-group client of the console
// request to its wanted state. Each out-pointer must be null on entry; it is
// written only for a request that is needed, which the caller then owns.
// Every node the console lists must be a recorded client other than the
// Hubnode's own client and the group itself, and must not itself be a
// cluster-group client. An absent node list means that no node is wanted:
// every mapped node is de-configured.
// 0 when formed or when there is nothing to do; -1 for a null request or an
// unreadable node mapping; -10 without a cluster-group client name, or for a
// listed node that is not allowed (nothing is formed then).
int FormConfigureDeConfigureRequest(App::SetClientPropertiesRequest* request, NXInstallManager::ClientSetup*& configure,
                                    NXInstallManager::ClientSetup*& deconfigure,
                                    NXInstallManager::ClientSetup*& preconfigure);

// Builds the requests from the node and package lists (see
// FormConfigureDeConfigureRequest). The package count is not used. Always 0.
int GenerateConfigureDeConfigureRequest(App::SetClientPropertiesRequest* request,
                                        NXInstallManager::ClientSetup*& configure,
                                        NXInstallManager::ClientSetup*& deconfigure,
                                        NXInstallManager::ClientSetup*& preconfigure, std::vector<int>& newNodes,
                                        std::vector<int>& removedNodes, std::vector<int>& keptNodes,
                                        std::vector<NXInstallManager::PackageInformation>& configurePackages,
                                        std::vector<NXInstallManager::PackageInformation>& deconfigurePackages,
                                        std::vector<NXInstallManager::PackageInformation>& preconfigurePackages,
                                        std::vector<NXInstallManager::PackageInformation>& newAndExistingPackages,
                                        int groupPackageCount, bool packagesFromConsole);
