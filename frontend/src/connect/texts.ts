export const CHOOSE_SERVER_ALERT = 'Выберите сервер ускорения';
export const NOTHING_TO_CONNECT_ALERT = 'Выберите сервер ускорения или создайте цепочку мультихопа';
export const DISCONNECT_TIMEOUT_TEXT = 'Timeout: отключение заняло слишком много времени';

export function connectFailureText(error: string, address: string, userId: string): string {
  return [
    `Не удалось активировать ускорение: ${error}`,
    '',
    'Проверьте:',
    `- Сервер ускорения запущен и доступен по адресу ${address}`,
    '- Правильный порт (обычно 444 или 443)',
    `- UUID пользователя (${userId}) настроен на сервере`,
    '- Публичный ключ и Short ID соответствуют серверу',
    '- Firewall разрешает подключения на порт сервера',
    '',
    'Если это второй сервер, убедитесь, что UUID пользователя настроен на этом сервере в админ-панели.',
  ].join('\n');
}

export function disconnectFailureText(error: string): string {
  return `Не удалось отключить ускорение: ${error}\n\nПопробуйте закрыть приложение и перезапустить его.`;
}
