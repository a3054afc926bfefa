// The provider's data sources, one file each (data_source_ossel_<type>.cpp);
// the type table names them.
#pragma once

#include "framework/resource.h"

namespace ossel {

framework::DataSource TenantDataSource();
framework::DataSource ActionDataSource();
framework::DataSource ClientDataSource();
framework::DataSource ConnectionDataSource();
framework::DataSource ResourceServerDataSource();
framework::DataSource RoleDataSource();
framework::DataSource UserDataSource();
// An organization with its enabled connections and its members.
framework::DataSource OrganizationDataSource();
// A list: the tenant's applications, optionally filtered.
framework::DataSource ClientsDataSource();

}  // namespace ossel
