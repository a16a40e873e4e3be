#pragma once
void sysop_chat();
