#pragma once
// The product catalogue that a new domain starts with: the application types
// and package maps that installs need (data/catalogue/). Test databases do
// not get it; they write the rows each test needs.
//
//   [Host]
//   sProductCatalogue  the catalogue: a file, or a directory whose .sql files
//                      are loaded in the order of their names; default
//                      <data root>/data/catalogue
#include <string>

class DBtran;

// Runs the catalogue's files on `tran` when the domain is new, that is when it
// has no user account yet: the first-start setup, whose transaction this is,
// makes the first one, so the catalogue is loaded once, together with it.
// `loaded` tells whether it was loaded now. False with `error` when a file
// cannot be read or its rows cannot be written.
bool NXHubLoadProductCatalogueIfNewDomain(const std::string& file, DBtran& tran, bool& loaded, std::string& error);
