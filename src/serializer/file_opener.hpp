#pragma once
// Opening the data file of a log-structured store: creating it for a new store, opening an existing one, and
// removing a file whose creation did not complete.

#include <memory>
#include <string>

class disk_io_service_t;
class file_t;

class serializer_file_opener_t {
 public:
  virtual ~serializer_file_opener_t() {}
  virtual std::string file_name() const = 0;
  // Opens the file of a store being created, creating it or emptying an existing one.
  virtual void create_temporary_file(std::unique_ptr<file_t> *file_out) = 0;
  // Records that the created file is final.
  virtual void promote_to_permanent_path() = 0;
  // Opens the file of an existing store; the file must exist.
  virtual void open_existing_file(std::unique_ptr<file_t> *file_out) = 0;
  // Deletes the file opened for creation.
  virtual void remove_file() = 0;
};

// Opens the file at one path. A file that cannot be opened ends the process with the inaccessible-file report.
class filepath_file_opener_t : public serializer_file_opener_t {
 public:
  filepath_file_opener_t(const std::string &permanent_path, disk_io_service_t *io_backender);

  std::string file_name() const override;
  void create_temporary_file(std::unique_ptr<file_t> *file_out) override;
  void promote_to_permanent_path() override;
  void open_existing_file(std::unique_ptr<file_t> *file_out) override;
  void remove_file() override;

 private:
  void open_serializer_file(int mode, std::unique_ptr<file_t> *file_out);

  const std::string permanent_path_;
  disk_io_service_t *const io_backender_;
  bool opened_temporary_;
};
