#pragma once
// The small component framework: a component answers to its interfaces by
// the compiler's type name of a pointer to each ("PN4Http16TransportFactoryE").
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>

namespace Common {

class DynamicCaster {
 public:
  virtual ~DynamicCaster() = default;
  // The interface's subobject, or null for a null or unknown name.
  virtual void* Cast(const char* typeName) = 0;
};

class DynamicCasterImpl : public DynamicCaster {
 public:
  void* Cast(const char* typeName) override;

 protected:
  // Enters (or replaces) the interface T of this object.
  template <class T>
  void RegisterInterface(T* object) {
    if (object) m_interfaces[typeid(T*).name()] = object;
  }

 private:
  std::map<std::string, void*> m_interfaces;
};

}  // namespace Common

namespace ComponentManagement {

class Component : public virtual Common::DynamicCasterImpl {
 public:
  virtual std::uint32_t GetId() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual std::int64_t GetVersion() const = 0;
  // Life-cycle hooks; components here need none of them.
  virtual int Initialize() { return 1; }
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Suspend() {}
  virtual void Uninitialize() {}
};

}  // namespace ComponentManagement

namespace Core {

class SimpleComponentBase : public ComponentManagement::Component {
 public:
  SimpleComponentBase(std::uint32_t id, std::string name, std::int64_t version)
      : m_id(id), m_name(std::move(name)), m_version(version) {}
  std::uint32_t GetId() const override { return m_id; }
  const std::string& GetName() const override { return m_name; }
  std::int64_t GetVersion() const override { return m_version; }

 private:
  std::uint32_t m_id;
  std::string m_name;
  std::int64_t m_version;
};

}  // namespace Core
