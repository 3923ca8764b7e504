namespace vorn_ocr {
const char* version() { return "0.1.0"; }
}  // namespace vorn_ocr
