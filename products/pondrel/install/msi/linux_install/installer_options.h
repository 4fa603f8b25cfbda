#pragma once
// The installer's option values: one process-wide record that the option
// parser fills and every other part reads directly. Flags are 0 or 1, texts
// are null when not given (copies owned by the parser), the one number is 0
// when not given. Field names follow the long option names.

struct InstallerOptions {
  int version = 0;
  int product_info = 0;
  int trelmod_list = 0;
  int components_list = 0;
  int auto_ = 0;  // "auto": unattended run, no text interface
  int skip_prereq_check = 0;
  int force_weak_trelmod = 0;
  int force_system_rpm_db = 0;
  int skip_svc_start = 0;
  int strict = 0;
  int nodeps = 0;
  int uninstall = 0;
  int purge = 0;
  int disable_native_shared = 0;
  int debug = 0;
  int auto_update = 0;
  int remote_install = 0;
  char* tmp_dir = nullptr;
  char* id = nullptr;
  char* ssl = nullptr;
  char* port = nullptr;
  int skip_registration = 0;
  char* vesk = nullptr;
  char* login = nullptr;
  char* password = nullptr;
  char* token = nullptr;
  char* tenant = nullptr;
  int register_with_credentials = 0;
  char* yrt_address = nullptr;
  char* yrt_login = nullptr;
  char* yrt_password = nullptr;
  char* reg_transport = nullptr;
  char* reg_transport_pinned_public_key = nullptr;
  int pelloq = 0;
  char* http_proxy_host = nullptr;
  int http_proxy_port = 0;
  char* http_proxy_login = nullptr;
  char* http_proxy_password = nullptr;
  char* packages_bundle = nullptr;
  char* language = nullptr;
  char* options_file = nullptr;
};

extern InstallerOptions TheInstallerOptions;

// 1 unless the option checks decide against the OAuth2 device flow: cleared
// for unattended runs and when credentials (or the wish for them) are given.
extern int UseOAuth2Registration;
