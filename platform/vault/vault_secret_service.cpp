/*
 * Implements Vault over the Secret Service with libsecret's synchronous password calls. Each entry
 * is addressed by a two-attribute table, service and account, and matched by attributes alone.
 * libsecret errors become no_access when the store cannot be reached or stays locked, and
 * platform_failure otherwise. Every handle libsecret or GLib returns is held in a unique_ptr, so
 * it is released on every return path. make_secret_service_vault builds a new vault per call,
 * while system_vault keeps one under the application identifier.
 */
#include "platform/vault/vault_secret_service.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "apps/desktop/core/app_paths.h"

namespace qv::vault {
namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Failures that mean the store cannot be reached or opened at all, as opposed to a store that
// answered with an error.
bool is_access_failure(const GError* e) {
  // D-Bus errors about reaching, starting or authenticating to the service count as no access; any
  // other D-Bus error is the store answering with an error.
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  // No session bus to connect to (no DBUS_SESSION_BUS_ADDRESS, no autolaunch).
  if (e->domain == G_IO_ERROR) return true;
  // A locked collection whose unlock prompt could not be shown or was dismissed.
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return true;
  return false;
}

// Attribute values are C strings: an account with a NUL inside would address another entry.
bool has_nul(std::string_view account) { return account.find('\0') != std::string_view::npos; }
// Reported as platform_failure rather than too_long or no_entry, and returned before any request
// is made.
Failure nul_in_account() { return platform_failure("the account contains a NUL character"); }

Failure map_error(const GError* e) {
  // A GError without a message still yields a readable detail.
  const std::string detail = e->message != nullptr ? e->message : "unknown error";
  return is_access_failure(e) ? no_access(detail) : platform_failure(detail);
}

class SecretServiceVault final : public Vault {
 public:
  explicit SecretServiceVault(std::string service) : service_(std::move(service)) {
    // The schema name borrows service_'s buffer, so service_ must not change after construction.
    schema_.name = service_.c_str();
    // Entries are matched by their attributes alone, so items written by other tools for the same
    // service and account are the same entry.
    schema_.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema_.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  std::string_view service() const override { return service_; }

 protected:
  Outcome<std::string> read_entry(std::string_view account) override {
    if (has_nul(account)) return std::unexpected(nul_in_account());
    const std::string acc(account);
    TablePtr attrs = attributes(acc);
    GError* raw = nullptr;
    // The binary lookup returns the secret as a value with an explicit length, which is copied
    // below by that length.
    ValuePtr value(secret_password_lookupv_binary_sync(&schema_, attrs.get(), nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return std::unexpected(map_error(error.get()));
    // No error and no value means no item matched, which is no_entry.
    if (!value) return std::unexpected(no_entry());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  Outcome<void> store_entry(std::string_view account, std::string_view secret) override {
    if (has_nul(account)) return std::unexpected(nul_in_account());
    const std::string acc(account);
    TablePtr attrs = attributes(acc);
    // The explicit length makes the value hold every byte of secret, with content type text/plain.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // The item label is the account, a dot and the service, for example shared.example for account
    // shared under service example.
    const std::string label = acc + "." + service_;
    GError* raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(&schema_, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                           label.c_str(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return std::unexpected(map_error(error.get()));
    // A false result without a GError still counts as a failure.
    if (!ok) return std::unexpected(platform_failure("the item was not stored"));
    return {};
  }

  Outcome<void> remove_entry(std::string_view account) override {
    if (has_nul(account)) return std::unexpected(nul_in_account());
    const std::string acc(account);
    TablePtr attrs = attributes(acc);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(&schema_, attrs.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return std::unexpected(map_error(error.get()));
    // With no error, a false result means no item matched, which is no_entry.
    if (!removed) return std::unexpected(no_entry());
    return {};
  }

 private:
  // The attribute table borrows `account` and service_; both outlive the call that uses it.
  TablePtr attributes(const std::string& account) const {
    // No key or value destroy functions are given, so the table frees neither; the const_casts
    // only satisfy GLib's non-const pointer types.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>(kServiceAttribute), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table, const_cast<char*>(kAccountAttribute), const_cast<char*>(account.c_str()));
    return TablePtr(table);
  }

  std::string service_;
  SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<Vault> make_secret_service_vault(std::string service) {
  return std::make_unique<SecretServiceVault>(std::move(service));
}

Vault& system_vault() {
  // A function-local static is built on the first call, kept until exit and shared by every
  // caller.
  static SecretServiceVault vault{std::string(kAppIdentifier)};
  return vault;
}

}  // namespace qv::vault
