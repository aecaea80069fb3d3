// The CPU and dialect model library.
namespace kl {}
