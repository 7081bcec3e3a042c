#pragma once

#include "browser_child_factory.hpp"
#include "chat_instance.hpp"

namespace vexra::source {

// The source type "vexra-chat" (stored earlier as "vexra_chat").
class chat_factory : public browser_child_factory<chat_factory, chat_instance> {
public:
	chat_factory();

protected:
	const char *get_name() override;
	void get_defaults2(obs_data_t *settings) override;
	obs_properties_t *get_properties2(chat_instance *data) override;
};

} // namespace vexra::source
