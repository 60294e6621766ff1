#pragma once
// The relay types as QML sees them (module "VELK.Kestrow.Remover" in the
// program): uncreatable, reached through the relay manager.
void registerRemoverQmlTypes(const char *uri);
