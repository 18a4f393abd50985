// A StatusNotifierWatcher on the session bus, for the tray's window tests:
// Xvfb's session has no tray host. It owns org.kde.StatusNotifierWatcher,
// says a host is there, and prints "ready" once it owns the name and
// "item <bus name> <object path>" for every item that registers, each line
// flushed. Ends with SIGTERM or when the bus goes.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

std::vector<std::string> items;

void call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* given = nullptr;
    g_variant_get(parameters, "(&s)", &given);
    // An item names its object path or its bus name.
    std::string service = given[0] == '/' ? sender : given;
    std::string path = given[0] == '/' ? given : "/StatusNotifierItem";
    std::printf("item %s %s\n", service.c_str(), path.c_str());
    std::fflush(stdout);
    items.push_back(service + path);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", items.back().c_str()),
                                  nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  const std::string asked = name;
  if (asked == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (asked == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

const GDBusInterfaceVTable kVtable{call, property, nullptr, {}};

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  auto acquired = [](GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  auto bus_acquired = [](GDBusConnection* bus, const char*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, nullptr,
                                      nullptr, nullptr);
  };
  auto lost = [](GDBusConnection*, const char*, gpointer) { std::exit(1); };
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, bus_acquired,
                 acquired, lost, node, nullptr);
  g_unix_signal_add(
      SIGTERM, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop);
  return 0;
}
