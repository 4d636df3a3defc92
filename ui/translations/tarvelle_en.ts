<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>InventoryFilterModel</name>
    <message>
        <source>Все</source>
        <translation>All</translation>
    </message>
</context>
<context>
    <name>LauncherView</name>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
</context>
<context>
    <name>SaveSlotsView</name>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
</context>
<context>
    <name>Workbench</name>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>read-only</source>
        <translation>read-only</translation>
    </message>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>не открыт</source>
        <translation>not open</translation>
    </message>
    <message>
        <source>CRC-32</source>
        <translation>CRC-32</translation>
    </message>
    <message>
        <source>не проверен</source>
        <translation>not checked</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>не вычислен</source>
        <translation>not computed</translation>
    </message>
    <message>
        <source>Формат</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Релиз</source>
        <translation>Release</translation>
    </message>
    <message>
        <source>исходный снимок</source>
        <translation>source snapshot</translation>
    </message>
    <message>
        <source>Размер контейнера</source>
        <translation>Container size</translation>
    </message>
    <message>
        <source>Kraken распакован</source>
        <translation>Kraken unpacked</translation>
    </message>
    <message>
        <source>LZO1X распакован</source>
        <translation>LZO1X unpacked</translation>
    </message>
    <message>
        <source>Баланс купонов</source>
        <translation>Coupon balance</translation>
    </message>
    <message>
        <source>редактируется</source>
        <translation>editable</translation>
    </message>
    <message>
        <source>read-only (anchor × %1)</source>
        <translation>read-only (anchor × %1)</translation>
    </message>
    <message>
        <source>FAIL (вычислено %1)</source>
        <translation>FAIL (computed %1)</translation>
    </message>
    <message>
        <source>Owned handles</source>
        <translation>Owned handles</translation>
    </message>
    <message>
        <source>прочитано</source>
        <translation>read</translation>
    </message>
    <message>
        <source>Grid handles</source>
        <translation>Grid handles</translation>
    </message>
    <message>
        <source>разобрано / объявлено</source>
        <translation>parsed / declared</translation>
    </message>
    <message>
        <source>Grid cells</source>
        <translation>Grid cells</translation>
    </message>
    <message>
        <source>Объекты инвентаря</source>
        <translation>Inventory objects</translation>
    </message>
    <message>
        <source>в сетке</source>
        <translation>in the grid</translation>
    </message>
    <message>
        <source>Orphan handles</source>
        <translation>Orphan handles</translation>
    </message>
    <message>
        <source>вне сетки</source>
        <translation>outside the grid</translation>
    </message>
    <message>
        <source>Unresolved handles</source>
        <translation>Unresolved handles</translation>
    </message>
    <message>
        <source>UE5 GVAS schema</source>
        <translation>UE5 GVAS schema</translation>
    </message>
    <message>
        <source>не разобрана</source>
        <translation>not parsed</translation>
    </message>
    <message>
        <source>контейнер валиден, схема не подтверждена</source>
        <translation>container valid, schema not confirmed</translation>
    </message>
    <message>
        <source>Actor objects</source>
        <translation>Actor objects</translation>
    </message>
    <message>
        <source>прочитано по parent actor</source>
        <translation>read by parent actor</translation>
    </message>
    <message>
        <source>в X-Ray не используется</source>
        <translation>not used in X-Ray</translation>
    </message>
    <message>
        <source>Целостность</source>
        <translation>Integrity</translation>
    </message>
    <message>
        <source>проверен контейнер и LZO payload</source>
        <translation>container and LZO payload checked</translation>
    </message>
    <message>
        <source>X-Ray outer version</source>
        <translation>X-Ray outer version</translation>
    </message>
    <message>
        <source>подтверждён</source>
        <translation>confirmed</translation>
    </message>
    <message>
        <source>Actor spawn version</source>
        <translation>Actor spawn version</translation>
    </message>
    <message>
        <source>Время игры</source>
        <translation>Game time</translation>
    </message>
    <message>
        <source>Уровень</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>прочитано из SPAWN</source>
        <translation>read from SPAWN</translation>
    </message>
    <message>
        <source>не найден</source>
        <translation>not found</translation>
    </message>
    <message>
        <source>STEAM CLOUD</source>
        <translation>STEAM CLOUD</translation>
    </message>
    <message>
        <source>ЛОКАЛЬНЫЙ ФАЙЛ</source>
        <translation>LOCAL FILE</translation>
    </message>
    <message>
        <source>UE5 GVAS: НЕ ПОДТВЕРЖДЁН</source>
        <translation>UE5 GVAS: NOT CONFIRMED</translation>
    </message>
    <message>
        <source>ФОРМАТ: %1</source>
        <translation>FORMAT: %1</translation>
    </message>
    <message>
        <source>Поддержанные данные: CRC, money, inventory snapshot. </source>
        <translation>Supported data: CRC, money, inventory snapshot. </translation>
    </message>
    <message>
        <source>Поддержанные данные: X-Ray container, money, actor inventory snapshot. </source>
        <translation>Supported data: X-Ray container, money, actor inventory snapshot. </translation>
    </message>
    <message>
        <source>Неизвестные handles остаются read-only.</source>
        <translation>Unknown handles stay read-only.</translation>
    </message>
    <message>
        <source> Изменение денег экспериментальное: round-trip редактора проверен, загрузка и пересохранение игрой ещё не подтверждены.</source>
        <translation> Editing money is experimental: the editor&apos;s round-trip is verified, but loading and re-saving in the game are not confirmed yet.</translation>
    </message>
    <message>
        <source> Предупреждения: </source>
        <translation> Core warnings (not translated): </translation>
    </message>
    <message>
        <source>деньги %1 → %2</source>
        <translation>money %1 → %2</translation>
    </message>
    <message>
        <source>стаков изменено: %1</source>
        <translation>stacks changed: %1</translation>
    </message>
    <message>
        <source>перемещено: %1</source>
        <translation>moved: %1</translation>
    </message>
    <message>
        <source>отсоединено: %1</source>
        <translation>detached: %1</translation>
    </message>
    <message>
        <source>присоединено: %1</source>
        <translation>attached: %1</translation>
    </message>
    <message>
        <source>raw patches: %1</source>
        <translation>raw patches: %1</translation>
    </message>
    <message>
        <source>объектов registry изменено: %1</source>
        <translation>registry objects changed: %1</translation>
    </message>
    <message>
        <source>контейнер: %1</source>
        <translation>container: %1</translation>
    </message>
    <message>
        <source> (блоков сохранено %1, перестроено %2)</source>
        <translation> (%1 blocks kept, %2 rebuilt)</translation>
    </message>
    <message>
        <source>Доказано: %1</source>
        <translation>Proven: %1</translation>
    </message>
</context>
<context>
    <name>tarvelle::BackupView</name>
    <message>
        <source>Restore запрещён: %1 — %2</source>
        <translation>Restore refused: %1 — %2</translation>
    </message>
    <message>
        <source>Backup недоступен</source>
        <translation>Backup unavailable</translation>
    </message>
    <message>
        <source>Проверено</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>Отсутствует</source>
        <translation>Missing</translation>
    </message>
    <message>
        <source>Повреждено</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>без изменений</source>
        <translation>unchanged</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>Путь восстановленной копии</source>
        <translation>Path of the restored copy</translation>
    </message>
    <message>
        <source>S.T.A.L.K.E.R. save (*.sav *.scop *.scs);;Все файлы (*)</source>
        <translation>S.T.A.L.K.E.R. save (*.sav *.scop *.scs);;All files (*)</translation>
    </message>
    <message>
        <source>Неизвестный источник</source>
        <translation>Unknown source</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Источник</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Операция</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>SHA256</source>
        <translation>SHA256</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>Выбрать…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Предпросмотр restore</source>
        <translation>Preview restore</translation>
    </message>
    <message>
        <source>Восстановить копию</source>
        <translation>Restore as copy</translation>
    </message>
    <message>
        <source>Откатить исходный слот</source>
        <translation>Roll back original slot</translation>
    </message>
    <message>
        <source>Выбери запись журнала для проверки</source>
        <translation>Select a journal entry to check it</translation>
    </message>
    <message>
        <source>Новый путь для восстановленной копии сохранения</source>
        <translation>New path for the restored copy of the save</translation>
    </message>
    <message>
        <source>Восстановить в</source>
        <translation>Restore to</translation>
    </message>
    <message>
        <source>Явно вернуть backup в исходный слот после проверки текущего SHA</source>
        <translation>Put the backup back into the original slot after checking the current SHA</translation>
    </message>
    <message>
        <source>Проверяю backup…</source>
        <translation>Checking the backup…</translation>
    </message>
    <message>
        <source>Не удалось прочитать папки backup: %1</source>
        <translation>Could not read the backup folders: %1</translation>
    </message>
    <message>
        <source>неизвестная ошибка</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>Список backup не обновлён</source>
        <translation>Backup list not refreshed</translation>
    </message>
    <message>
        <source>Найдено записей: %1; файлы не изменены</source>
        <translation>Entries found: %1; no files changed</translation>
    </message>
    <message>
        <source>Папки backup не заданы</source>
        <translation>No backup folders set</translation>
    </message>
    <message>
        <source>%1 (нет доступа)</source>
        <translation>%1 (no access)</translation>
    </message>
    <message>
        <source>Статус: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source> — %1</source>
        <translation> — %1</translation>
    </message>
    <message>
        <source>Проверяю выбранный backup…</source>
        <translation>Checking the selected backup…</translation>
    </message>
    <message>
        <source>Restore preview готов: backup %1; SHA256 %2; размер %3 B. Можно создать новую копию или явно откатить исходный слот.</source>
        <translation>Restore preview ready: backup %1; SHA256 %2; size %3 B. You can create a new copy or explicitly roll back the original slot.</translation>
    </message>
    <message>
        <source>Восстановление остановлено</source>
        <translation>Restore stopped</translation>
    </message>
    <message>
        <source>Копия восстановлена: %1; SHA256 %2</source>
        <translation>Copy restored: %1; SHA256 %2</translation>
    </message>
    <message>
        <source>Restore verified; backup и journal сохранены</source>
        <translation>Restore verified; backup and journal kept</translation>
    </message>
    <message>
        <source>Исходный слот восстановлен: %1; SHA256 %2</source>
        <translation>Original slot restored: %1; SHA256 %2</translation>
    </message>
    <message>
        <source>; safety backup: %1</source>
        <translation>; safety backup: %1</translation>
    </message>
    <message>
        <source>In-place restore verified; backup и journal сохранены</source>
        <translation>In-place restore verified; backup and journal kept</translation>
    </message>
</context>
<context>
    <name>tarvelle::ChangesView</name>
    <message>
        <source>ОПАСНО: %1; backup обязателен</source>
        <translation>DANGER: %1; backup required</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>экипировано (слот %1)</source>
        <translation>equipped (slot %1)</translation>
    </message>
    <message>
        <source>слот</source>
        <translation>slot</translation>
    </message>
    <message>
        <source>пояс</source>
        <translation>belt</translation>
    </message>
    <message>
        <source>рюкзак</source>
        <translation>backpack</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Баланс</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>Экспериментально: игровая загрузка не подтверждена</source>
        <translation>Experimental: loading in the game not confirmed</translation>
    </message>
    <message>
        <source>Подтверждено</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>Стак</source>
        <translation>Stack</translation>
    </message>
    <message>
        <source>Только чтение: handle не найден</source>
        <translation>Read-only: handle not found</translation>
    </message>
    <message>
        <source>Количество можно изменить</source>
        <translation>Count can be changed</translation>
    </message>
    <message>
        <source>Только чтение</source>
        <translation>Read-only</translation>
    </message>
    <message>
        <source>Добавление</source>
        <translation>Addition</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>× %1</source>
        <translation>× %1</translation>
    </message>
    <message>
        <source>Официальный serializer family</source>
        <translation>Official serializer family</translation>
    </message>
    <message>
        <source>Удаление</source>
        <translation>Removal</translation>
    </message>
    <message>
        <source>удалить</source>
        <translation>remove</translation>
    </message>
    <message>
        <source>registry deep detach</source>
        <translation>registry deep detach</translation>
    </message>
    <message>
        <source>Прочность</source>
        <translation>Durability</translation>
    </message>
    <message>
        <source>STATE f32 + UPDATE q8 + client-data mirror</source>
        <translation>STATE f32 + UPDATE q8 + client-data mirror</translation>
    </message>
    <message>
        <source>Отношение</source>
        <translation>Goodwill</translation>
    </message>
    <message>
        <source>0 (default)</source>
        <translation>0 (default)</translation>
    </message>
    <message>
        <source>С риском: Relation registry; round-trip проверка; backup обязателен</source>
        <translation>Risky: relation registry; round-trip check; backup required</translation>
    </message>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>community id %1</source>
        <translation>community id %1</translation>
    </message>
    <message>
        <source>Группировка игрока</source>
        <translation>Player&apos;s community</translation>
    </message>
    <message>
        <source>ОПАСНО: actor STATE community; сюжет может перезаписать; backup обязателен</source>
        <translation>DANGER: actor STATE community; the story may overwrite it; backup required</translation>
    </message>
    <message>
        <source>Улучшения</source>
        <translation>Upgrades</translation>
    </message>
    <message>
        <source>STATE m_upgrades vector; официальный catalog</source>
        <translation>STATE m_upgrades vector; official catalog</translation>
    </message>
    <message>
        <source>STATE m_upgrades vector</source>
        <translation>STATE m_upgrades vector</translation>
    </message>
    <message>
        <source>Позиция</source>
        <translation>Placement</translation>
    </message>
    <message>
        <source>client-data SInvItemPlace</source>
        <translation>client-data SInvItemPlace</translation>
    </message>
    <message>
        <source>Нет staged changes</source>
        <translation>No staged changes</translation>
    </message>
    <message>
        <source>Выбрать…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Проверить preview</source>
        <translation>Preview and verify</translation>
    </message>
    <message>
        <source>Сохранить копию</source>
        <translation>Save copy</translation>
    </message>
    <message>
        <source>Заменить исходный слот…</source>
        <translation>Replace original slot…</translation>
    </message>
    <message>
        <source>Загрузить в Steam</source>
        <translation>Upload to Steam</translation>
    </message>
    <message>
        <source>Preview ещё не создан</source>
        <translation>No preview yet</translation>
    </message>
    <message>
        <source>Операция</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>Handle/поле</source>
        <translation>Handle/field</translation>
    </message>
    <message>
        <source>До</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>После</source>
        <translation>After</translation>
    </message>
    <message>
        <source>Поддержка</source>
        <translation>Risk</translation>
    </message>
    <message>
        <source>Путь новой копии сохранения</source>
        <translation>Path of the new copy of the save</translation>
    </message>
    <message>
        <source>Копия</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Явно заменить выбранный слот после backup и preview</source>
        <translation>Replace the selected slot explicitly, after a backup and a preview</translation>
    </message>
    <message>
        <source>Cloud UI подключается в U06</source>
        <translation>The cloud interface is connected in U06</translation>
    </message>
    <message>
        <source>Staged changes: %1; bytes исходного сейва не изменены</source>
        <translation>Staged changes: %1; the source save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>Preview готов: input SHA %1… → output %2 B, SHA %3…</source>
        <translation>Preview ready: input SHA %1… → output %2 B, SHA %3…</translation>
    </message>
    <message>
        <source>Preview проверен: CRC/round-trip прошли</source>
        <translation>Preview verified: CRC and round-trip passed</translation>
    </message>
    <message>
        <source>Preview недействителен: %1</source>
        <translation>No valid preview: %1</translation>
    </message>
    <message>
        <source>Операция остановлена</source>
        <translation>Operation stopped</translation>
    </message>
    <message>
        <source>Сохранено: %1 • backup: %2 • SHA %3…</source>
        <translation>Saved: %1 • backup: %2 • SHA %3…</translation>
    </message>
    <message>
        <source>Local export подтверждён read-back SHA</source>
        <translation>Local export confirmed by read-back SHA</translation>
    </message>
    <message>
        <source>Исходный слот заменён: %1 • backup: %2 • SHA %3…</source>
        <translation>Original slot replaced: %1 • backup: %2 • SHA %3…</translation>
    </message>
    <message>
        <source>Local replace подтверждён read-back SHA</source>
        <translation>Local replace confirmed by read-back SHA</translation>
    </message>
    <message>
        <source>Сохранить копию S.T.A.L.K.E.R.</source>
        <translation>Save S.T.A.L.K.E.R. copy</translation>
    </message>
    <message>
        <source>S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;Все файлы (*)</source>
        <translation>S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;All files (*)</translation>
    </message>
</context>
<context>
    <name>tarvelle::CloudOperationWorker</name>
    <message>
        <source>Steam Cloud: подключение…</source>
        <translation>Steam Cloud: connecting…</translation>
    </message>
    <message>
        <source>Steam Cloud недоступен: worker не создан</source>
        <translation>Steam Cloud unavailable: no worker was created</translation>
    </message>
    <message>
        <source>Steam Cloud не подключён</source>
        <translation>Steam Cloud not connected</translation>
    </message>
    <message>
        <source>Cloud: скачивание %1…</source>
        <translation>Cloud: downloading %1…</translation>
    </message>
    <message>
        <source>Steam Cloud не подключён или нет preview</source>
        <translation>Steam Cloud not connected, or no preview</translation>
    </message>
    <message>
        <source>Cloud: fresh read и SHA…</source>
        <translation>Cloud: fresh read and SHA…</translation>
    </message>
</context>
<context>
    <name>tarvelle::CloudView</name>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>Data path</source>
        <translation>Data path</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Timestamp</source>
        <translation>Timestamp</translation>
    </message>
    <message>
        <source>Persisted</source>
        <translation>Persisted</translation>
    </message>
    <message>
        <source>Скачать выбранный сейв</source>
        <translation>Download selected save</translation>
    </message>
    <message>
        <source>Загрузить в облако</source>
        <translation>Upload to cloud</translation>
    </message>
    <message>
        <source>Обновить список</source>
        <translation>Refresh list</translation>
    </message>
    <message>
        <source>Steam Cloud: подключаюсь…</source>
        <translation>Steam Cloud: connecting…</translation>
    </message>
    <message>
        <source>Облако Steam подключается само в фоне. Выбери сейв в списке, отредактируй во вкладках и нажми «Загрузить в облако».</source>
        <translation>Steam Cloud connects by itself in the background. Select a save in the list, edit it in the tabs and press “Upload to cloud”.</translation>
    </message>
    <message>
        <source>Скачать и проанализировать выбранный Data/*.sav (Ctrl+D, Enter в списке)</source>
        <translation>Download and analyse the selected Data/*.sav (Ctrl+D, Enter in the list)</translation>
    </message>
    <message>
        <source>Загрузить preview выбранного сейва: backup, WriteFile и read-back SHA (Ctrl+U)</source>
        <translation>Upload the preview of the selected save: backup, WriteFile and read-back SHA (Ctrl+U)</translation>
    </message>
    <message>
        <source>Переподключиться к Steam Cloud и перечитать список (Ctrl+R)</source>
        <translation>Reconnect to Steam Cloud and reload the list (Ctrl+R)</translation>
    </message>
    <message>
        <source>Сейвы в Steam Cloud</source>
        <translation>Saves in Steam Cloud</translation>
    </message>
    <message>
        <source>Steam Cloud: дождись завершения текущей операции</source>
        <translation>Steam Cloud: wait for the current operation to finish</translation>
    </message>
    <message>
        <source>Steam Cloud: подключение…</source>
        <translation>Steam Cloud: connecting…</translation>
    </message>
    <message>
        <source>Сначала выбери Data/*.sav в cloud списке</source>
        <translation>First select a Data/*.sav in the cloud list</translation>
    </message>
    <message>
        <source>Steam Cloud не подключён; запись не выполнялась</source>
        <translation>Steam Cloud not connected; nothing was written</translation>
    </message>
    <message>
        <source>Preview не относится к выбранному cloud Data path; upload запрещён</source>
        <translation>The preview does not belong to the selected cloud Data path; upload refused</translation>
    </message>
    <message>
        <source>Cloud preview готов для %1; SHA %2…</source>
        <translation>Cloud preview ready for %1; SHA %2…</translation>
    </message>
    <message>
        <source>Steam Cloud не подключён; upload не выполнялся</source>
        <translation>Steam Cloud not connected; nothing was uploaded</translation>
    </message>
    <message>
        <source>Сначала выбери cloud slot и создай его preview</source>
        <translation>First select a cloud slot and create its preview</translation>
    </message>
    <message>
        <source>Выбранный cloud slot не совпадает с preview; WriteFile не выполнялся</source>
        <translation>The selected cloud slot does not match the preview; WriteFile was not run</translation>
    </message>
    <message>
        <source>Preview устарел после изменения формы; создай его заново</source>
        <translation>The preview is out of date after the form changed; create it again</translation>
    </message>
    <message>
        <source>Папка backup не задана</source>
        <translation>No backup folder set</translation>
    </message>
    <message>
        <source>Cloud operation остановлена</source>
        <translation>Cloud operation stopped</translation>
    </message>
    <message>
        <source>Steam Cloud: всё ещё подключаюсь… Проверь, что клиент Steam запущен и вошёл в аккаунт. Список появится, как только Steam ответит; можно закрыть вкладку и вернуться позже.</source>
        <translation>Steam Cloud: still connecting… Check that the Steam client is running and signed in. The list appears as soon as Steam answers; you can leave the tab and come back later.</translation>
    </message>
    <message>
        <source>Cloud operation завершена</source>
        <translation>Cloud operation finished</translation>
    </message>
    <message>
        <source>Steam Cloud: подключено · 0 Data/*.sav (список пуст)</source>
        <translation>Steam Cloud: connected · 0 Data/*.sav (the list is empty)</translation>
    </message>
    <message>
        <source>Steam Cloud: подключено · %1 Data/*.sav</source>
        <translation>Steam Cloud: connected · %1 Data/*.sav</translation>
    </message>
    <message>
        <source>Cloud snapshot: %1; CRC=%2; SHA256 %3</source>
        <translation>Cloud snapshot: %1; CRC=%2; SHA256 %3</translation>
    </message>
    <message>
        <source>Cloud save скачан и проанализирован; staged preview ещё не создан</source>
        <translation>Cloud save downloaded and analysed; no staged preview yet</translation>
    </message>
    <message>
        <source>Cloud verified: persisted=true и read-back SHA совпали. Original backup: %1; recovery: %2</source>
        <translation>Cloud verified: persisted=true and the read-back SHA matched. Original backup: %1; recovery: %2</translation>
    </message>
    <message>
        <source>Cloud: verified</source>
        <translation>Cloud: verified</translation>
    </message>
    <message>
        <source>Cloud uncertain: WriteFile уже отправлен, но результат не подтверждён. Причина: %1. Original backup: %2; recovery: %3. Повторный WriteFile запрещён.</source>
        <translation>Cloud uncertain: WriteFile was already sent, but the result is not confirmed. Reason: %1. Original backup: %2; recovery: %3. A second WriteFile is refused.</translation>
    </message>
    <message>
        <source>Cloud: uncertain — требуется reconciliation</source>
        <translation>Cloud: uncertain — reconciliation needed</translation>
    </message>
    <message>
        <source>Cloud operation не выполнена; WriteFile мог не запускаться</source>
        <translation>Cloud operation failed; WriteFile may not have run</translation>
    </message>
</context>
<context>
    <name>tarvelle::CoreFailure</name>
    <message>
        <source>Сейв не открыт (сообщение ядра, без перевода): </source>
        <translation>Could not open the save (message from the core, not translated): </translation>
    </message>
    <message>
        <source>Операция не выполнена (сообщение ядра, без перевода): </source>
        <translation>The operation failed (message from the core, not translated): </translation>
    </message>
    <message>
        <source>Правка отклонена (сообщение ядра, без перевода): </source>
        <translation>The edit was refused (message from the core, not translated): </translation>
    </message>
    <message>
        <source>Восстановление не выполнено (сообщение ядра, без перевода): </source>
        <translation>The restore failed (message from the core, not translated): </translation>
    </message>
    <message>
        <source>Операция Steam Cloud не выполнена (сообщение ядра, без перевода): </source>
        <translation>The Steam Cloud operation failed (message from the core, not translated): </translation>
    </message>
    <message>
        <source>Ошибка настроек (сообщение ядра, без перевода): </source>
        <translation>Settings error (message from the core, not translated): </translation>
    </message>
    <message>
        <source>(сообщение ядра, без перевода) </source>
        <translation>(message from the core, not translated) </translation>
    </message>
</context>
<context>
    <name>tarvelle::EditStaging</name>
    <message>
        <source>Только чтение: </source>
        <translation>Read-only: </translation>
    </message>
    <message>
        <source>формат не разрешает редактирование денег</source>
        <translation>the format does not allow editing money</translation>
    </message>
    <message>
        <source>wallet anchor найден %1 раз(а)</source>
        <translation>wallet anchor found %1 time(s)</translation>
    </message>
    <message>
        <source> • экспериментально</source>
        <translation> • experimental</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование количества</source>
        <translation>Read-only: the format does not allow editing counts</translation>
    </message>
    <message>
        <source>Формат не разрешает добавление предметов</source>
        <translation>The format does not allow adding items</translation>
    </message>
    <message>
        <source>Добавление доступно только для официального каталога выбранной игры</source>
        <translation>Adding is only available with the official catalog of the selected game</translation>
    </message>
    <message>
        <source>Формат не разрешает удаление предметов</source>
        <translation>The format does not allow removing items</translation>
    </message>
    <message>
        <source>Только чтение: правка прочности не подтверждена для этого релиза</source>
        <translation>Read-only: durability editing is not confirmed for this release</translation>
    </message>
    <message>
        <source>Экспериментально: STATE/UPDATE/client-data mirrors; backup обязателен</source>
        <translation>Experimental: STATE/UPDATE/client-data mirrors; backup required</translation>
    </message>
    <message>
        <source>Добавление/удаление улучшений доступно только для официального каталога ЧС/ЗП</source>
        <translation>Adding and removing upgrades is only available with the official CS/CoP catalog</translation>
    </message>
    <message>
        <source>Только чтение: улучшения не подтверждены для этого релиза</source>
        <translation>Read-only: upgrades are not confirmed for this release</translation>
    </message>
    <message>
        <source>Экспериментально: STATE m_upgrades vector; backup обязателен</source>
        <translation>Experimental: STATE m_upgrades vector; backup required</translation>
    </message>
    <message>
        <source>Только чтение: правка позиции не подтверждена для этого релиза</source>
        <translation>Read-only: placement editing is not confirmed for this release</translation>
    </message>
    <message>
        <source>Экспериментально: client-data SInvItemPlace; backup обязателен</source>
        <translation>Experimental: client-data SInvItemPlace; backup required</translation>
    </message>
    <message>
        <source>Только чтение: отношения не подтверждены для этого релиза</source>
        <translation>Read-only: goodwill is not confirmed for this release</translation>
    </message>
    <message>
        <source>Только чтение: actor relation row не подтверждён</source>
        <translation>Read-only: the actor relation row is not confirmed</translation>
    </message>
    <message>
        <source>Экспериментально: Relation registry X-Ray; backup обязателен</source>
        <translation>Experimental: X-Ray relation registry; backup required</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование денег</source>
        <translation>Read-only: the format does not allow editing money</translation>
    </message>
    <message>
        <source>Только чтение: wallet anchor не подтверждён</source>
        <translation>Read-only: the wallet anchor is not confirmed</translation>
    </message>
    <message>
        <source>Сумма отклонена: допустим диапазон 0..2000000000</source>
        <translation>Amount refused: the allowed range is 0..2000000000</translation>
    </message>
    <message>
        <source>Staged: money=%1, stacks=%2; bytes сейва не изменены — нужен preview</source>
        <translation>Staged: money=%1, stacks=%2; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>изменилось staged значение баланса</source>
        <translation>the staged balance changed</translation>
    </message>
    <message>
        <source>Staged balance очищен; bytes сейва не изменены</source>
        <translation>Staged balance cleared; the save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>staged баланс очищен</source>
        <translation>staged balance cleared</translation>
    </message>
    <message>
        <source>%1 staged для удаления; сначала отмени удаление</source>
        <translation>%1 is staged for removal; undo the removal first</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование stack count</source>
        <translation>Read-only: the format does not allow editing stack counts</translation>
    </message>
    <message>
        <source>Только чтение: handle 0x%1 не найден в текущем snapshot</source>
        <translation>Read-only: handle 0x%1 not found in the current snapshot</translation>
    </message>
    <message>
        <source>Новое количество отклонено: допустимый диапазон 1..%1</source>
        <translation>New count refused: the allowed range is 1..%1</translation>
    </message>
    <message>
        <source>count не извлечён</source>
        <translation>count not extracted</translation>
    </message>
    <message>
        <source>count=1</source>
        <translation>count=1</translation>
    </message>
    <message>
        <source>неподтверждённый kind=%1</source>
        <translation>unconfirmed kind=%1</translation>
    </message>
    <message>
        <source>Только чтение: %1</source>
        <translation>Read-only: %1</translation>
    </message>
    <message>
        <source>Staged: %1; bytes сейва не изменены — нужен preview</source>
        <translation>Staged: %1; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменилось staged значение stack</source>
        <translation>the staged stack value changed</translation>
    </message>
    <message>
        <source>staged stack очищен</source>
        <translation>staged stack cleared</translation>
    </message>
    <message>
        <source>Все staged-правки очищены; bytes сейва не изменены</source>
        <translation>All staged edits cleared; the save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>все staged-правки очищены</source>
        <translation>all staged edits cleared</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает добавление предметов</source>
        <translation>Read-only: the format does not allow adding items</translation>
    </message>
    <message>
        <source>Предмет &apos;%1&apos; отсутствует в официальном каталоге</source>
        <translation>Item &apos;%1&apos; is not in the official catalog</translation>
    </message>
    <message>
        <source>Количество нового предмета должно быть в диапазоне 1..65535</source>
        <translation>The count of a new item must be within 1..65535</translation>
    </message>
    <message>
        <source>Для %1 допустимо не больше %2 за стак</source>
        <translation>At most %2 per stack for %1</translation>
    </message>
    <message>
        <source>Добавление staged: %1 × %2; bytes сейва не изменены — нужен preview</source>
        <translation>Addition staged: %1 × %2; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменилось staged добавление предмета</source>
        <translation>a staged item addition changed</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает удаление предметов</source>
        <translation>Read-only: the format does not allow removing items</translation>
    </message>
    <message>
        <source>Только чтение: handle 0x%1 не найден</source>
        <translation>Read-only: handle 0x%1 not found</translation>
    </message>
    <message>
        <source>Только чтение: удаление этого объекта заблокировано</source>
        <translation>Read-only: removing this object is blocked</translation>
    </message>
    <message>
        <source>Удаление отменено для %1</source>
        <translation>Removal undone for %1</translation>
    </message>
    <message>
        <source>Удаление staged для %1</source>
        <translation>Removal staged for %1</translation>
    </message>
    <message>
        <source>%1; bytes сейва не изменены — нужен preview</source>
        <translation>%1; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменился staged список удалений</source>
        <translation>the staged removal list changed</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование прочности</source>
        <translation>Read-only: the format does not allow editing durability</translation>
    </message>
    <message>
        <source>Только чтение: handle 0x%1 не имеет подтверждённого condition</source>
        <translation>Read-only: handle 0x%1 has no confirmed condition</translation>
    </message>
    <message>
        <source>Прочность должна быть в диапазоне 0…100%</source>
        <translation>Durability must be within 0…100%</translation>
    </message>
    <message>
        <source>Прочность staged для %1; bytes сейва не изменены — нужен preview</source>
        <translation>Durability staged for %1; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменилось staged значение прочности</source>
        <translation>the staged durability changed</translation>
    </message>
    <message>
        <source>Прочность очищена для %1; bytes сейва не изменены</source>
        <translation>Durability cleared for %1; the save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>staged прочность очищена</source>
        <translation>staged durability cleared</translation>
    </message>
    <message>
        <source>Только чтение: правка улучшений не подтверждена для этого релиза</source>
        <translation>Read-only: upgrade editing is not confirmed for this release</translation>
    </message>
    <message>
        <source>Только чтение: handle 0x%1 не имеет подтверждённого upgrades vector</source>
        <translation>Read-only: handle 0x%1 has no confirmed upgrades vector</translation>
    </message>
    <message>
        <source>Список улучшений отклонён: %1</source>
        <translation>Upgrade list refused: %1</translation>
    </message>
    <message>
        <source>Улучшения staged для %1; bytes сейва не изменены — нужен preview</source>
        <translation>Upgrades staged for %1; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменился staged список улучшений</source>
        <translation>the staged upgrade list changed</translation>
    </message>
    <message>
        <source>Улучшения очищены для %1; bytes сейва не изменены</source>
        <translation>Upgrades cleared for %1; the save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>staged улучшения очищены</source>
        <translation>staged upgrades cleared</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование позиции</source>
        <translation>Read-only: the format does not allow editing placement</translation>
    </message>
    <message>
        <source>Только чтение: handle 0x%1 не имеет подтверждённого client-data place</source>
        <translation>Read-only: handle 0x%1 has no confirmed client-data place</translation>
    </message>
    <message>
        <source>Позиция очищена для %1</source>
        <translation>Placement cleared for %1</translation>
    </message>
    <message>
        <source>изменилось staged размещение предмета</source>
        <translation>a staged item placement changed</translation>
    </message>
    <message>
        <source>Позиция отклонена: %1</source>
        <translation>Placement refused: %1</translation>
    </message>
    <message>
        <source>Позиция staged для %1: %2</source>
        <translation>Placement staged for %1: %2</translation>
    </message>
    <message>
        <source>Позиция очищена для %1; bytes сейва не изменены</source>
        <translation>Placement cleared for %1; the save&apos;s bytes are unchanged</translation>
    </message>
    <message>
        <source>staged размещение очищено</source>
        <translation>staged placement cleared</translation>
    </message>
    <message>
        <source>Только чтение: официальный faction catalog не найден</source>
        <translation>Read-only: the official faction catalog was not found</translation>
    </message>
    <message>
        <source>Только чтение: у %1 нет подтверждённого numeric community id</source>
        <translation>Read-only: %1 has no confirmed numeric community id</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование отношений</source>
        <translation>Read-only: the format does not allow editing goodwill</translation>
    </message>
    <message>
        <source>не задан</source>
        <translation>not set</translation>
    </message>
    <message>
        <source>Goodwill отклонён: допустим диапазон %1…%2</source>
        <translation>Goodwill refused: the allowed range is %1…%2</translation>
    </message>
    <message>
        <source>Отношение staged: %1 → %2; bytes сейва не изменены — нужен preview</source>
        <translation>Goodwill staged: %1 → %2; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменилось staged отношение группировки</source>
        <translation>a community&apos;s staged goodwill changed</translation>
    </message>
    <message>
        <source>Только чтение: принадлежность игрока не подтверждена для этого сейва</source>
        <translation>Read-only: the player&apos;s community is not confirmed for this save</translation>
    </message>
    <message>
        <source>Принадлежность игрока staged: %1; bytes сейва не изменены — нужен preview</source>
        <translation>Player&apos;s community staged: %1; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>изменилось staged принадлежность игрока</source>
        <translation>the player&apos;s staged community changed</translation>
    </message>
    <message>
        <source>Сначала проанализируй сейв</source>
        <translation>Analyse a save first</translation>
    </message>
    <message>
        <source>Нет staged изменений</source>
        <translation>No staged changes</translation>
    </message>
    <message>
        <source>Неизвестный source kind: %1</source>
        <translation>Unknown source kind: %1</translation>
    </message>
</context>
<context>
    <name>tarvelle::FactionView</name>
    <message>
        <source>Отношения с группировками</source>
        <translation>Community goodwill</translation>
    </message>
    <message>
        <source>Открой X-Ray сейв с официальным каталогом.</source>
        <translation>Open an X-Ray save with the official catalog.</translation>
    </message>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Застейджить</source>
        <translation>Stage</translation>
    </message>
    <message>
        <source>Группировка игрока</source>
        <translation>Player&apos;s community</translation>
    </message>
    <message>
        <source>Текущая группировка игрока</source>
        <translation>The player&apos;s current community</translation>
    </message>
    <message>
        <source>Застейджить группировку игрока</source>
        <translation>Stage the player&apos;s community</translation>
    </message>
    <message>
        <source>Группировка</source>
        <translation>Community</translation>
    </message>
    <message>
        <source>Текущее goodwill</source>
        <translation>Current goodwill</translation>
    </message>
    <message>
        <source>Новое</source>
        <translation>New</translation>
    </message>
    <message>
        <source>Действие</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Значения появятся после анализа X-Ray сейва.</source>
        <translation>Values appear once an X-Ray save is analysed.</translation>
    </message>
    <message>
        <source>Сейв ещё не проанализирован.</source>
        <translation>No save analysed yet.</translation>
    </message>
    <message>
        <source>Официальный faction catalog для этого релиза недоступен.</source>
        <translation>The official faction catalog for this release is unavailable.</translation>
    </message>
    <message>
        <source>Relation registry или официальный каталог недоступен.</source>
        <translation>The relation registry or the official catalog is unavailable.</translation>
    </message>
    <message>
        <source>goodwill %1…%2</source>
        <translation>goodwill %1…%2</translation>
    </message>
    <message>
        <source>диапазон goodwill не задан</source>
        <translation>goodwill range not set</translation>
    </message>
    <message>
        <source>Загружено группировок: %1; %2. Изменения staged, исходный сейв не изменён.</source>
        <translation>Communities loaded: %1; %2. Changes are staged; the source save is unchanged.</translation>
    </message>
    <message>
        <source>community id %1 (нет в каталоге)</source>
        <translation>community id %1 (not in the catalog)</translation>
    </message>
    <message>
        <source>Группировка*</source>
        <translation>Community*</translation>
    </message>
    <message>
        <source>В каталоге нет подтверждённых numeric community id.</source>
        <translation>The catalog has no confirmed numeric community ids.</translation>
    </message>
    <message>
        <source>community id: %1</source>
        <translation>community id: %1</translation>
    </message>
    <message>
        <source>0 (default)</source>
        <translation>0 (default)</translation>
    </message>
    <message>
        <source>Новое goodwill: %1</source>
        <translation>New goodwill: %1</translation>
    </message>
    <message>
        <source>Отношение*</source>
        <translation>Goodwill*</translation>
    </message>
    <message>
        <source>Застейджить goodwill: %1</source>
        <translation>Stage goodwill: %1</translation>
    </message>
    <message>
        <source>ЧН: сюжетные скрипты могут перезаписать community игрока до нужной миссии.</source>
        <translation>CS: story scripts may overwrite the player&apos;s community until the relevant mission.</translation>
    </message>
    <message>
        <source>ТЧ: сюжетные скрипты могут пересчитать community игрока после загрузки сейва.</source>
        <translation>SoC: story scripts may recompute the player&apos;s community after the save loads.</translation>
    </message>
    <message>
        <source>ЗП: сюжетные скрипты могут пересчитать community игрока после загрузки сейва.</source>
        <translation>CoP: story scripts may recompute the player&apos;s community after the save loads.</translation>
    </message>
    <message>
        <source>Сюжет и AI могут пересчитать goodwill после загрузки. </source>
        <translation>The story and the AI may recompute goodwill after loading. </translation>
    </message>
    <message>
        <source> Перед записью сделай backup исходного сейва.</source>
        <translation> Back up the source save before writing.</translation>
    </message>
</context>
<context>
    <name>tarvelle::InventoryTableModel</name>
    <message>
        <source>Неизвестный объект</source>
        <translation>Unknown object</translation>
    </message>
    <message>
        <source>Количество можно изменить</source>
        <translation>Count can be changed</translation>
    </message>
    <message>
        <source>Только чтение: count не извлечён</source>
        <translation>Read-only: count not extracted</translation>
    </message>
    <message>
        <source>Только чтение: count=1</source>
        <translation>Read-only: count=1</translation>
    </message>
    <message>
        <source>Только чтение: неизвестный kind=%1</source>
        <translation>Read-only: unknown kind=%1</translation>
    </message>
    <message>
        <source>Только чтение: запись не подтверждена</source>
        <translation>Read-only: record not confirmed</translation>
    </message>
    <message>
        <source>неизвестно</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Категория</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>Позиция</source>
        <translation>Placement</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Type-key</source>
        <translation>Type-key</translation>
    </message>
    <message>
        <source>Количество</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>Вес</source>
        <translation>Weight</translation>
    </message>
    <message>
        <source>Прочность</source>
        <translation>Durability</translation>
    </message>
    <message>
        <source>Поддержка</source>
        <translation>Editing</translation>
    </message>
    <message>
        <source>Handle</source>
        <translation>Handle</translation>
    </message>
    <message>
        <source>экипировано (слот %1)</source>
        <translation>equipped (slot %1)</translation>
    </message>
    <message>
        <source>пояс</source>
        <translation>belt</translation>
    </message>
    <message>
        <source>рюкзак</source>
        <translation>backpack</translation>
    </message>
    <message>
        <source>Имя не определено: каталог SID/type-key ещё не подтверждён. </source>
        <translation>Name unknown: the SID/type-key catalog is not confirmed yet. </translation>
    </message>
    <message>
        <source>Имя из каталога релиза. </source>
        <translation>Name from the release&apos;s catalog. </translation>
    </message>
    <message>
        <source>Сериализованное имя section key; каталог/перевод не загружен. </source>
        <translation>Serialized section key name; no catalog or translation loaded. </translation>
    </message>
    <message>
        <source>Type-key: </source>
        <translation>Type-key: </translation>
    </message>
    <message>
        <source>Стабильный идентификатор: %1</source>
        <translation>Stable identifier: %1</translation>
    </message>
    <message>
        <source>— : формат сейва не хранит прочность для этого предмета</source>
        <translation>— : the save format stores no durability for this item</translation>
    </message>
    <message>
        <source>STATE condition f32; UPDATE q8 mirror подтверждён</source>
        <translation>STATE condition f32; UPDATE q8 mirror confirmed</translation>
    </message>
    <message>
        <source>Condition прочитан; writer не подтверждён</source>
        <translation>Condition read; writer not confirmed</translation>
    </message>
    <message>
        <source>— : это не стек, количество в сейве не хранится</source>
        <translation>— : not a stack; the save stores no count</translation>
    </message>
    <message>
        <source>— : вес не хранится в этом формате сейва (только в конфигах игры)</source>
        <translation>— : this save format stores no weight (only the game&apos;s configs do)</translation>
    </message>
    <message>
        <source>— : размер в ячейках не хранится в этом формате сейва</source>
        <translation>— : this save format stores no size in cells</translation>
    </message>
</context>
<context>
    <name>tarvelle::InventoryView</name>
    <message>
        <source>Поиск по type-key, handle, категории…</source>
        <translation>Search by type-key, handle, category…</translation>
    </message>
    <message>
        <source>Поиск</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Категория</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>Только изменённые</source>
        <translation>Changed only</translation>
    </message>
    <message>
        <source>Выбранный предмет</source>
        <translation>Selected item</translation>
    </message>
    <message>
        <source>Строка не выбрана</source>
        <translation>No row selected</translation>
    </message>
    <message>
        <source>Детали</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Выбери строку; неподтверждённые записи остаются read-only.</source>
        <translation>Select a row; unconfirmed records stay read-only.</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Новое количество</source>
        <translation>New count</translation>
    </message>
    <message>
        <source>Застейджить количество</source>
        <translation>Stage count</translation>
    </message>
    <message>
        <source>Очистить выбранное</source>
        <translation>Clear selected</translation>
    </message>
    <message>
        <source>Очистить всё</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>Удалить из инвентаря</source>
        <translation>Remove from inventory</translation>
    </message>
    <message>
        <source>Застейджить прочность</source>
        <translation>Stage durability</translation>
    </message>
    <message>
        <source>Очистить прочность</source>
        <translation>Clear durability</translation>
    </message>
    <message>
        <source>Прочность</source>
        <translation>Durability</translation>
    </message>
    <message>
        <source>Для оружия и экипировки с подтверждённым condition доступно изменение 0…100%.</source>
        <translation>Weapons and outfits with a confirmed condition can be set to 0…100%.</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Позиция предмета в client-data; writer принимает только подтверждённый X-Ray place.</source>
        <translation>The item&apos;s placement in client-data; the writer only accepts a confirmed X-Ray place.</translation>
    </message>
    <message>
        <source>Застейджить позицию</source>
        <translation>Stage placement</translation>
    </message>
    <message>
        <source>Очистить позицию</source>
        <translation>Clear placement</translation>
    </message>
    <message>
        <source>Позиция</source>
        <translation>Placement</translation>
    </message>
    <message>
        <source>Для оригинальной трилогии позиция доступна только при точном client-data anchor.</source>
        <translation>In the original trilogy, placement is only available with an exact client-data anchor.</translation>
    </message>
    <message>
        <source>Размещение</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Только официальные upgrades выбранного релиза; неизвестные уже записанные ID сохраняются.</source>
        <translation>Only the official upgrades of the selected release; unknown IDs already in the save are kept.</translation>
    </message>
    <message>
        <source>Застейджить улучшения</source>
        <translation>Stage upgrades</translation>
    </message>
    <message>
        <source>Очистить улучшения</source>
        <translation>Clear upgrades</translation>
    </message>
    <message>
        <source>Для ЧН вектора улучшений нет; для ЧС/ЗП нужен официальный каталог.</source>
        <translation>SoC has no upgrades vector; CS and CoP need the official catalog.</translation>
    </message>
    <message>
        <source>Улучшения</source>
        <translation>Upgrades</translation>
    </message>
    <message>
        <source>Добавить предмет из официального каталога</source>
        <translation>Add an item from the official catalog</translation>
    </message>
    <message>
        <source>Открой оригинальный игровой сейв, чтобы загрузить каталог.</source>
        <translation>Open a save of the original trilogy to load the catalog.</translation>
    </message>
    <message>
        <source>Каталог</source>
        <translation>Catalog</translation>
    </message>
    <message>
        <source>Выбери предмет…</source>
        <translation>Choose an item…</translation>
    </message>
    <message>
        <source>Предмет</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>Застейджить добавление</source>
        <translation>Stage addition</translation>
    </message>
    <message>
        <source>Количество</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>Загружено определений: %1</source>
        <translation>Definitions loaded: %1</translation>
    </message>
    <message>
        <source>Официальный каталог выбранной игры не найден; добавление отключено.</source>
        <translation>The selected game&apos;s official catalog was not found; adding is off.</translation>
    </message>
    <message>
        <source>Только чтение: удаление этого объекта заблокировано</source>
        <translation>Read-only: removing this object is blocked</translation>
    </message>
    <message>
        <source>Отменить удаление</source>
        <translation>Undo removal</translation>
    </message>
    <message>
        <source>Только чтение: формат не разрешает редактирование количества</source>
        <translation>Read-only: the format does not allow editing counts</translation>
    </message>
    <message>
        <source>%1 • type-key %2 • позиция %3 • %4</source>
        <translation>%1 • type-key %2 • placement %3 • %4</translation>
    </message>
    <message>
        <source>Только чтение: count не извлечён</source>
        <translation>Read-only: count not extracted</translation>
    </message>
    <message>
        <source>Только чтение: count=1</source>
        <translation>Read-only: count=1</translation>
    </message>
    <message>
        <source>Только чтение: неизвестный kind=%1</source>
        <translation>Read-only: unknown kind=%1</translation>
    </message>
    <message>
        <source>Только чтение: запись не подтверждена</source>
        <translation>Read-only: record not confirmed</translation>
    </message>
    <message>
        <source>Можно изменить количество: %1 → %2 (допустимо 1..%3; bytes пока не изменены)</source>
        <translation>Count can be changed: %1 → %2 (allowed 1..%3; bytes not changed yet)</translation>
    </message>
    <message>
        <source>Выбери оружие или экипировку.</source>
        <translation>Select a weapon or an outfit.</translation>
    </message>
    <message>
        <source>Только чтение: правка прочности не подтверждена для этого релиза.</source>
        <translation>Read-only: durability editing is not confirmed for this release.</translation>
    </message>
    <message>
        <source>Только чтение: condition для этого объекта не разобран.</source>
        <translation>Read-only: the condition of this object is not parsed.</translation>
    </message>
    <message>
        <source>Подтверждено: </source>
        <translation>Confirmed: </translation>
    </message>
    <message>
        <source>STATE f32 + UPDATE q8 + client-data mirror</source>
        <translation>STATE f32 + UPDATE q8 + client-data mirror</translation>
    </message>
    <message>
        <source>; bytes пока не изменены.</source>
        <translation>; bytes not changed yet.</translation>
    </message>
    <message>
        <source>Выбери предмет с подтверждённым client-data place.</source>
        <translation>Select an item with a confirmed client-data place.</translation>
    </message>
    <message>
        <source>Только чтение: правка позиции не подтверждена для этого релиза.</source>
        <translation>Read-only: placement editing is not confirmed for this release.</translation>
    </message>
    <message>
        <source>Только чтение: точный client-data place для этого предмета не разобран.</source>
        <translation>Read-only: this item&apos;s exact client-data place is not parsed.</translation>
    </message>
    <message>
        <source>Рюкзак</source>
        <translation>Backpack</translation>
    </message>
    <message>
        <source>Пояс</source>
        <translation>Belt</translation>
    </message>
    <message>
        <source>Слот %1</source>
        <translation>Slot %1</translation>
    </message>
    <message>
        <source>Неизвестная позиция</source>
        <translation>Unknown placement</translation>
    </message>
    <message>
        <source>Экспериментально: client-data SInvItemPlace; backup обязателен. </source>
        <translation>Experimental: client-data SInvItemPlace; backup required. </translation>
    </message>
    <message>
        <source>Текущее: %1; bytes пока не изменены.</source>
        <translation>Current: %1; bytes not changed yet.</translation>
    </message>
    <message>
        <source>Только чтение: m_upgrades отсутствует или не разобран для этого объекта.</source>
        <translation>Read-only: m_upgrades is missing or not parsed for this object.</translation>
    </message>
    <message>
        <source>Только чтение: правка улучшений не подтверждена для этого релиза.</source>
        <translation>Read-only: upgrade editing is not confirmed for this release.</translation>
    </message>
    <message>
        <source>Неизвестный ID · %1</source>
        <translation>Unknown ID · %1</translation>
    </message>
    <message>
        <source>ID уже записан в сейве, но отсутствует в официальном каталоге; его можно сохранить или удалить, но нельзя добавить заново.</source>
        <translation>This ID is already in the save but not in the official catalog; it can be kept or removed, but not added again.</translation>
    </message>
    <message>
        <source>Экспериментально: STATE m_upgrades vector; backup обязателен. </source>
        <translation>Experimental: STATE m_upgrades vector; backup required. </translation>
    </message>
    <message>
        <source>Официальных вариантов для %1: %2; bytes пока не изменены.</source>
        <translation>Official options for %1: %2; bytes not changed yet.</translation>
    </message>
</context>
<context>
    <name>tarvelle::LauncherSavesModel</name>
    <message>
        <source>СОХРАНЕНИЕ</source>
        <translation>SAVE</translation>
    </message>
    <message>
        <source>ИГРА</source>
        <translation>GAME</translation>
    </message>
    <message>
        <source>ИЗМЕНЁН</source>
        <translation>MODIFIED</translation>
    </message>
    <message>
        <source>РАЗМЕР</source>
        <translation>SIZE</translation>
    </message>
    <message>
        <source>СОСТОЯНИЕ</source>
        <translation>STATUS</translation>
    </message>
</context>
<context>
    <name>tarvelle::LauncherView</name>
    <message>
        <source>ВСЕ СОХРАНЕНИЯ</source>
        <translation>ALL SAVES</translation>
    </message>
    <message>
        <source>Проверяю стандартные каталоги сохранений…</source>
        <translation>Checking the standard save folders…</translation>
    </message>
    <message>
        <source>Библиотека готова. Можно импортировать скачанный сейв напрямую.</source>
        <translation>The library is ready. You can also import a downloaded save directly.</translation>
    </message>
    <message>
        <source>ПУТИ: —</source>
        <translation>PATHS: —</translation>
    </message>
    <message>
        <source>ОТКРЫТЬ В РЕДАКТОРЕ</source>
        <translation>OPEN IN EDITOR</translation>
    </message>
    <message>
        <source>БИБЛИОТЕКА СОХРАНЕНИЙ</source>
        <translation>SAVE LIBRARY</translation>
    </message>
    <message>
        <source>Выбери игру и сохранение. Файл можно открыть отдельно — установленная игра не требуется.</source>
        <translation>Choose a game and a save. A file can also be opened on its own — no installed game needed.</translation>
    </message>
    <message>
        <source>ОБНОВИТЬ ЗОНУ</source>
        <translation>RESCAN THE ZONE</translation>
    </message>
    <message>
        <source>STEAM CLOUD</source>
        <translation>STEAM CLOUD</translation>
    </message>
    <message>
        <source>Открыть удалённые сейвы S.T.A.L.K.E.R. 2 через Steam helper</source>
        <translation>Open the remote S.T.A.L.K.E.R. 2 saves through the Steam helper</translation>
    </message>
    <message>
        <source>ИМПОРТ СЕЙВА…</source>
        <translation>IMPORT SAVE…</translation>
    </message>
    <message>
        <source>Открыть скачанный файл и проверить его содержимое без установленной игры</source>
        <translation>Open a downloaded file and check its contents without an installed game</translation>
    </message>
    <message>
        <source>ИГРЫ ЗОНЫ</source>
        <translation>GAMES OF THE ZONE</translation>
    </message>
    <message>
        <source>Найденные установки и локальные сейвы</source>
        <translation>Installs and local saves found</translation>
    </message>
    <message>
        <source>Проверено каталогов: %1 · найдено файлов: %2</source>
        <translation>Folders checked: %1 · files found: %2</translation>
    </message>
    <message>
        <source>ПУТИ: %1</source>
        <translation>PATHS: %1</translation>
    </message>
    <message>
        <source>Локальные сохранения не найдены. Импортируй скачанный файл — игра на компьютере не нужна.</source>
        <translation>No local saves found. Import a downloaded file — the game need not be installed.</translation>
    </message>
    <message>
        <source>Найдено сохранений: %1. Открытие выполняется через общий анализатор формата.</source>
        <translation>Saves found: %1. They open through the common format analyser.</translation>
    </message>
    <message>
        <source>Поиск сохранений не выполнен: %1</source>
        <translation>Save search failed: %1</translation>
    </message>
    <message>
        <source>УСТАНОВЛЕНА · %1 СЕЙВОВ</source>
        <translation>INSTALLED · %1 SAVES</translation>
    </message>
    <message>
        <source>СЕЙВОВ: %1 · ИГРА НЕ УСТАНОВЛЕНА</source>
        <translation>SAVES: %1 · GAME NOT INSTALLED</translation>
    </message>
    <message>
        <source>ИГРА НЕ НАЙДЕНА · ИМПОРТ</source>
        <translation>GAME NOT FOUND · IMPORT</translation>
    </message>
    <message>
        <source>ВСЕ ИГРЫ</source>
        <translation>ALL GAMES</translation>
    </message>
    <message>
        <source>Показать сохранения всех поддержанных игр</source>
        <translation>Show the saves of every supported game</translation>
    </message>
</context>
<context>
    <name>tarvelle::MainWindow</name>
    <message>
        <source>Tarvelle</source>
        <translation>Tarvelle</translation>
    </message>
    <message>
        <source>Поиск слотов не выполнен: %1</source>
        <translation>Slot search failed: %1</translation>
    </message>
    <message>
        <source>Готово к локальному анализу</source>
        <translation>Ready to analyse a local save</translation>
    </message>
    <message>
        <source>Операция выполняется</source>
        <translation>Operation in progress</translation>
    </message>
    <message>
        <source>Настройки обновлены; обновляю список сохранений…</source>
        <translation>Settings updated; refreshing the save list…</translation>
    </message>
    <message>
        <source>Предпросмотр</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>Подготовить immutable preview из staged edits</source>
        <translation>Prepare an immutable preview from the staged edits</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Проверяет и сохраняет одним нажатием; бэкап исходного файла делается сам</source>
        <translation>Verifies and saves in one click; the source file is backed up automatically</translation>
    </message>
    <message>
        <source>ZONE / SAVE WORKBENCH</source>
        <translation>ZONE / SAVE WORKBENCH</translation>
    </message>
    <message>
        <source>← ЗОНА</source>
        <translation>← ZONE</translation>
    </message>
    <message>
        <source>Вернуться к библиотеке игр и сохранений</source>
        <translation>Back to the library of games and saves</translation>
    </message>
    <message>
        <source>♡ Support project</source>
        <translation>♡ Support project</translation>
    </message>
    <message>
        <source>Поддержать проект</source>
        <translation>Support the project</translation>
    </message>
    <message>
        <source>ФАЙЛ НЕ ВЫБРАН</source>
        <translation>NO FILE SELECTED</translation>
    </message>
    <message>
        <source>Сейв не выбран</source>
        <translation>No save selected</translation>
    </message>
    <message>
        <source>Открой локальный сейв для проверки формата и структуры</source>
        <translation>Open a local save to check its format and structure</translation>
    </message>
    <message>
        <source>ФОРМАТ: —</source>
        <translation>FORMAT: —</translation>
    </message>
    <message>
        <source>Открыть сейв…</source>
        <translation>Open save…</translation>
    </message>
    <message>
        <source>Открыть файл сохранения (Ctrl+O)</source>
        <translation>Open a save file (Ctrl+O)</translation>
    </message>
    <message>
        <source>РАЗДЕЛЫ</source>
        <translation>SECTIONS</translation>
    </message>
    <message>
        <source>Обзор</source>
        <translation>Overview</translation>
    </message>
    <message>
        <source>Инвентарь</source>
        <translation>Inventory</translation>
    </message>
    <message>
        <source>Изменения</source>
        <translation>Changes</translation>
    </message>
    <message>
        <source>Резервные копии</source>
        <translation>Backups</translation>
    </message>
    <message>
        <source>Steam Cloud</source>
        <translation>Steam Cloud</translation>
    </message>
    <message>
        <source>Найденные сейвы</source>
        <translation>Saves found</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>CORE: READY</source>
        <translation>CORE: READY</translation>
    </message>
    <message>
        <source>CRC / SHA / BACKUP включены</source>
        <translation>CRC / SHA / BACKUP on</translation>
    </message>
    <message>
        <source>Игра</source>
        <translation>Game</translation>
    </message>
    <message>
        <source>Сейв</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Сохранения не найдены</source>
        <translation>No saves found</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Локация</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Деньги</source>
        <translation>Money</translation>
    </message>
    <message>
        <source>Предметы</source>
        <translation>Items</translation>
    </message>
    <message>
        <source>Сводка</source>
        <translation>Summary</translation>
    </message>
    <message>
        <source>Открой локальный сейв для проверки формата и структуры.</source>
        <translation>Open a local save to check its format and structure.</translation>
    </message>
    <message>
        <source>Редактирование отключено до успешного анализа.</source>
        <translation>Editing is off until a save is analysed.</translation>
    </message>
    <message>
        <source>Баланс (staged до preview)</source>
        <translation>Balance (staged until preview)</translation>
    </message>
    <message>
        <source>Баланс не определён</source>
        <translation>Balance unknown</translation>
    </message>
    <message>
        <source>Новая сумма</source>
        <translation>New amount</translation>
    </message>
    <message>
        <source>Застейджить баланс</source>
        <translation>Stage balance</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Технические метаданные контейнера</source>
        <translation>Technical container metadata</translation>
    </message>
    <message>
        <source>Параметр</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>Значение в сохранении</source>
        <translation>Value in the save</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Обновить список сохранений</source>
        <translation>Refresh the save list</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>Открыть сохранение S.T.A.L.K.E.R.</source>
        <translation>Open S.T.A.L.K.E.R. save</translation>
    </message>
    <message>
        <source>S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;Все файлы (*)</source>
        <translation>S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;All files (*)</translation>
    </message>
    <message>
        <source>ЧТЕНИЕ ФАЙЛА</source>
        <translation>READING FILE</translation>
    </message>
    <message>
        <source>Проверка формата, SHA и структуры…</source>
        <translation>Checking the format, SHA and structure…</translation>
    </message>
    <message>
        <source>ФОРМАТ: анализ…</source>
        <translation>FORMAT: analysing…</translation>
    </message>
    <message>
        <source>Анализ: %1…</source>
        <translation>Analysing: %1…</translation>
    </message>
    <message>
        <source>Анализ не выполнен; предыдущий корректный snapshot сохранён</source>
        <translation>Analysis failed; the previous valid snapshot is kept</translation>
    </message>
    <message>
        <source>UE5 GVAS-схема S.T.A.L.K.E.R. 2 в этом релизе не разбирается — поле недоступно (не потеряно).</source>
        <translation>This release does not parse the UE5 GVAS schema of S.T.A.L.K.E.R. 2 — the field is unavailable (not lost).</translation>
    </message>
    <message>
        <source>Уровень прочитан из сейва</source>
        <translation>Level read from the save</translation>
    </message>
    <message>
        <source>Игровое время прочитано из сейва</source>
        <translation>Game time read from the save</translation>
    </message>
    <message>
        <source>изменений ещё нет</source>
        <translation>no changes yet</translation>
    </message>
    <message>
        <source>Анализ завершён; snapshot готов</source>
        <translation>Analysis finished; snapshot ready</translation>
    </message>
    <message>
        <source>Операция ещё выполняется; закрой окно после завершения, чтобы не оборвать запись</source>
        <translation>An operation is still running; close the window once it finishes so the write is not cut short</translation>
    </message>
    <message>
        <source>Поиск сохранений ещё выполняется; закрой окно после завершения</source>
        <translation>The save search is still running; close the window once it finishes</translation>
    </message>
    <message>
        <source>Операция не выполнена</source>
        <translation>Operation failed</translation>
    </message>
    <message>
        <source>Дождись завершения текущей операции</source>
        <translation>Wait for the current operation to finish</translation>
    </message>
    <message>
        <source>staged форма изменилась после preview</source>
        <translation>the staged form changed after the preview</translation>
    </message>
    <message>
        <source>Preview устарел после изменения формы; создай его заново</source>
        <translation>The preview is out of date after the form changed; create it again</translation>
    </message>
    <message>
        <source>source SHA изменился</source>
        <translation>the source SHA changed</translation>
    </message>
    <message>
        <source>Запуск preview…</source>
        <translation>Starting preview…</translation>
    </message>
    <message>
        <source>Preview: подготовка…</source>
        <translation>Preview: preparing…</translation>
    </message>
    <message>
        <source>Staged форма изменилась во время preview; повтори preview</source>
        <translation>The staged form changed during the preview; run the preview again</translation>
    </message>
    <message>
        <source>Проверено; можно сохранить</source>
        <translation>Verified; ready to save</translation>
    </message>
    <message>
        <source>Сначала открой сейв</source>
        <translation>Open a save first</translation>
    </message>
    <message>
        <source>Путь копии должен быть абсолютным: %1</source>
        <translation>The copy path must be absolute: %1</translation>
    </message>
    <message>
        <source>Сохраняю…</source>
        <translation>Saving…</translation>
    </message>
    <message>
        <source>Сначала создай preview; запись без него запрещена</source>
        <translation>Create a preview first; writing without one is refused</translation>
    </message>
    <message>
        <source>Нет текущего snapshot для apply</source>
        <translation>No current snapshot to apply</translation>
    </message>
    <message>
        <source>Папка backup не задана</source>
        <translation>No backup folder set</translation>
    </message>
    <message>
        <source>Запуск local export…</source>
        <translation>Starting local export…</translation>
    </message>
    <message>
        <source>Сохранение копии…</source>
        <translation>Saving copy…</translation>
    </message>
    <message>
        <source>Нет текущего snapshot для replace</source>
        <translation>No current snapshot to replace</translation>
    </message>
    <message>
        <source>Замена исходного слота доступна только для desktop local save</source>
        <translation>Replacing the original slot is only available for a local desktop save</translation>
    </message>
    <message>
        <source>Файл будет заменён напрямую:</source>
        <translation>The file will be replaced directly:</translation>
    </message>
    <message>
        <source>Перед заменой создаётся проверяемый backup. Закрой игру и Steam Cloud, затем подтверди действие.</source>
        <translation>A verified backup is made before the replacement. Close the game and Steam Cloud, then confirm.</translation>
    </message>
    <message>
        <source>Заменить исходный слот?</source>
        <translation>Replace the original slot?</translation>
    </message>
    <message>
        <source>Запуск замены исходного слота…</source>
        <translation>Starting the replacement of the original slot…</translation>
    </message>
    <message>
        <source>Замена исходного слота…</source>
        <translation>Replacing the original slot…</translation>
    </message>
    <message>
        <source>Исходный слот заменён: %1</source>
        <translation>Original slot replaced: %1</translation>
    </message>
    <message>
        <source>Сохранено: %1 · бэкап исходного сделан</source>
        <translation>Saved: %1 · the source is backed up</translation>
    </message>
    <message>
        <source>Сначала создай preview cloud-сейва</source>
        <translation>Create a preview of the cloud save first</translation>
    </message>
    <message>
        <source>Cloud upload: подготовка…</source>
        <translation>Cloud upload: preparing…</translation>
    </message>
    <message>
        <source>Сейв в Steam Cloud будет перезаписан:</source>
        <translation>The save in Steam Cloud will be overwritten:</translation>
    </message>
    <message>
        <source>Перед записью создаются локальные копии для восстановления: прежний сейв из облака и загружаемый. Закрой игру, затем подтверди действие.</source>
        <translation>Local recovery copies are made before the write: the previous save from the cloud and the one being uploaded. Close the game, then confirm.</translation>
    </message>
    <message>
        <source>Перезаписать сейв в Steam Cloud?</source>
        <translation>Overwrite the save in Steam Cloud?</translation>
    </message>
    <message>
        <source>Cloud snapshot готов: %1; выбери изменения и создай preview</source>
        <translation>Cloud snapshot ready: %1; choose changes and create a preview</translation>
    </message>
    <message>
        <source>preview уже загружен в Steam Cloud</source>
        <translation>the preview is already uploaded to Steam Cloud</translation>
    </message>
    <message>
        <source>загрузка в Steam Cloud не подтверждена; нужен новый preview</source>
        <translation>the Steam Cloud upload is not confirmed; a new preview is needed</translation>
    </message>
    <message>
        <source>Cloud: verified</source>
        <translation>Cloud: verified</translation>
    </message>
    <message>
        <source>Cloud: uncertain — требуется reconciliation</source>
        <translation>Cloud: uncertain — reconciliation needed</translation>
    </message>
    <message>
        <source>Выбранный backup не прошёл проверку SHA256</source>
        <translation>The selected backup failed the SHA256 check</translation>
    </message>
    <message>
        <source>Запуск restore…</source>
        <translation>Starting restore…</translation>
    </message>
    <message>
        <source>Восстановление копии…</source>
        <translation>Restoring copy…</translation>
    </message>
    <message>
        <source>Файл будет заменён копией из backup:</source>
        <translation>The file will be replaced by the copy from the backup:</translation>
    </message>
    <message>
        <source>Текущий файл сначала сохраняется в отдельный backup. Закрой игру и Steam Cloud, затем подтверди действие.</source>
        <translation>The current file is first saved to a separate backup. Close the game and Steam Cloud, then confirm.</translation>
    </message>
    <message>
        <source>Откатить исходный слот?</source>
        <translation>Roll back the original slot?</translation>
    </message>
    <message>
        <source>Запуск отката исходного слота…</source>
        <translation>Starting the rollback of the original slot…</translation>
    </message>
    <message>
        <source>Восстановление исходного слота…</source>
        <translation>Restoring the original slot…</translation>
    </message>
    <message>
        <source>Исходный слот восстановлен: %1</source>
        <translation>Original slot restored: %1</translation>
    </message>
    <message>
        <source>Копия восстановлена: %1</source>
        <translation>Copy restored: %1</translation>
    </message>
    <message>
        <source>Папка backup не существует: %1</source>
        <translation>The backup folder does not exist: %1</translation>
    </message>
    <message>
        <source>Не удалось открыть папку backup: %1</source>
        <translation>Could not open the backup folder: %1</translation>
    </message>
    <message>
        <source>staged-правки возвращены</source>
        <translation>staged edits brought back</translation>
    </message>
    <message>
        <source>Staged-правки возвращены; bytes сейва не изменены — нужен preview</source>
        <translation>Staged edits brought back; the save&apos;s bytes are unchanged — a preview is needed</translation>
    </message>
    <message>
        <source>Баланс %1 больше, чем принимает поле (до %2); введи новую сумму</source>
        <translation>Balance %1 is more than the field takes (up to %2); enter a new amount</translation>
    </message>
    <message>
        <source>Баланс</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>Очистка баланса</source>
        <translation>Clear balance</translation>
    </message>
    <message>
        <source>Количество</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>Очистка количества</source>
        <translation>Clear count</translation>
    </message>
    <message>
        <source>Очистка всего</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>Добавление</source>
        <translation>Addition</translation>
    </message>
    <message>
        <source>Удаление</source>
        <translation>Removal</translation>
    </message>
    <message>
        <source>Прочность</source>
        <translation>Durability</translation>
    </message>
    <message>
        <source>Очистка прочности</source>
        <translation>Clear durability</translation>
    </message>
    <message>
        <source>Улучшения</source>
        <translation>Upgrades</translation>
    </message>
    <message>
        <source>Очистка улучшений</source>
        <translation>Clear upgrades</translation>
    </message>
    <message>
        <source>Позиция</source>
        <translation>Placement</translation>
    </message>
    <message>
        <source>Очистка позиции</source>
        <translation>Clear placement</translation>
    </message>
    <message>
        <source>Отношение</source>
        <translation>Goodwill</translation>
    </message>
    <message>
        <source>Группировка игрока</source>
        <translation>Player&apos;s community</translation>
    </message>
</context>
<context>
    <name>tarvelle::OperationWorker</name>
    <message>
        <source>Для apply отсутствует PreparedEdit</source>
        <translation>No PreparedEdit to apply</translation>
    </message>
    <message>
        <source>Подготовка preview: проверка SHA и round-trip…</source>
        <translation>Preparing preview: checking SHA and round-trip…</translation>
    </message>
    <message>
        <source>Для apply нужны source, output и backup paths</source>
        <translation>Apply needs source, output and backup paths</translation>
    </message>
    <message>
        <source>Создание backup, запись и read-back SHA…</source>
        <translation>Making the backup, writing, read-back SHA…</translation>
    </message>
    <message>
        <source>Для replace нужны source и backup paths</source>
        <translation>Replace needs source and backup paths</translation>
    </message>
    <message>
        <source>Создание backup и атомарная замена исходного слота…</source>
        <translation>Making the backup and replacing the original slot atomically…</translation>
    </message>
    <message>
        <source>Неизвестный режим операции: %1</source>
        <translation>Unknown operation mode: %1</translation>
    </message>
</context>
<context>
    <name>tarvelle::RestoreWorker</name>
    <message>
        <source>Восстановление: проверка backup…</source>
        <translation>Restore: checking the backup…</translation>
    </message>
    <message>
        <source>Для restore copy не задан destination</source>
        <translation>No destination set for the restore copy</translation>
    </message>
    <message>
        <source>Восстановление: output проверен по SHA256</source>
        <translation>Restore: output verified by SHA256</translation>
    </message>
</context>
<context>
    <name>tarvelle::SaveSlotsModel</name>
    <message>
        <source>Слот</source>
        <translation>Slot</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Изменён</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>Игра / статус</source>
        <translation>Game / status</translation>
    </message>
</context>
<context>
    <name>tarvelle::SaveSlotsView</name>
    <message>
        <source>Обновить список</source>
        <translation>Refresh list</translation>
    </message>
    <message>
        <source>Список ещё не обновлялся</source>
        <translation>The list has not been refreshed yet</translation>
    </message>
    <message>
        <source>Каталоги поиска появятся после обновления</source>
        <translation>The search folders appear after a refresh</translation>
    </message>
    <message>
        <source>Сохранения ещё не искали. Нажми «Обновить список»; слот открывается только двойным щелчком.</source>
        <translation>No search for saves yet. Press “Refresh list”; a slot opens on a double click only.</translation>
    </message>
    <message>
        <source>Поиск сохранений… файлы не изменяются</source>
        <translation>Searching for saves… no files are changed</translation>
    </message>
    <message>
        <source>Каталоги поиска не определены.</source>
        <translation>No search folders known.</translation>
    </message>
    <message>
        <source>пути не определены</source>
        <translation>no paths known</translation>
    </message>
    <message>
        <source>Искали в %1 стандартных каталогах (наведи, чтобы увидеть список; ничего не создавалось и не изменялось).</source>
        <translation>Searched %1 standard folders (hover to see the list; nothing was created or changed).</translation>
    </message>
    <message>
        <source>Найдено сохранений: %1. Открытие выполняется только двойным щелчком по строке.</source>
        <translation>Saves found: %1. A save opens only on a double click on its row.</translation>
    </message>
    <message>
        <source>Найдено сохранений: %1</source>
        <translation>Saves found: %1</translation>
    </message>
    <message>
        <source>Сохранения не найдены — это не ошибка. Проверь пути выше или выбери файл вручную кнопкой «Открыть сохранение…».</source>
        <translation>No saves found — this is not an error. Check the paths above or choose a file by hand with “Open save…”.</translation>
    </message>
    <message>
        <source>Сохранения не найдены; ручной выбор доступен</source>
        <translation>No saves found; you can choose one by hand</translation>
    </message>
    <message>
        <source>Поиск не выполнен; текущий список сохранён</source>
        <translation>Search failed; the current list is kept</translation>
    </message>
    <message>
        <source>Не удалось найти сохранения: %1</source>
        <translation>Could not search for saves: %1</translation>
    </message>
</context>
<context>
    <name>tarvelle::SettingsView</name>
    <message>
        <source>Выбрать…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Сканирую…</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>Сохранить настройки</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>Ручные пути имеют приоритет: папка сохранений → папка игры → корень Steam. Пути сохраняются локально; программа ничего не пишет в каталог игры.</source>
        <translation>Manual paths come first: save folder → game folder → Steam root. Paths are stored locally; the program writes nothing to the game folder.</translation>
    </message>
    <message>
        <source>Не задано — использовать автопоиск</source>
        <translation>Not set — use automatic search</translation>
    </message>
    <message>
        <source>Корень Steam</source>
        <translation>Steam root</translation>
    </message>
    <message>
        <source>Автопоиск нашёл (все игры сразу — выбирать не нужно):</source>
        <translation>Automatic search found (all games at once — nothing to choose):</translation>
    </message>
    <message>
        <source>Автопоиск: %1</source>
        <translation>Automatic search: %1</translation>
    </message>
    <message>
        <source>Автопоиск: ничего не найдено — задай путь вручную</source>
        <translation>Automatic search: nothing found — set a path by hand</translation>
    </message>
    <message>
        <source>Корень Steam: %1</source>
        <translation>Steam root: %1</translation>
    </message>
    <message>
        <source>Корень Steam: не найден</source>
        <translation>Steam root: not found</translation>
    </message>
    <message>
        <source>сейвы: %1</source>
        <translation>saves: %1</translation>
    </message>
    <message>
        <source>игра: %1</source>
        <translation>game: %1</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>Установленных игр не найдено.</source>
        <translation>No installed games found.</translation>
    </message>
    <message>
        <source>Выбрать каталог</source>
        <translation>Choose folder</translation>
    </message>
    <message>
        <source>Сохранённый путь исчез: %1. Выбери каталог заново; автопоиск снова доступен.</source>
        <translation>The saved path is gone: %1. Choose the folder again; automatic search is available again.</translation>
    </message>
    <message>
        <source>Автопоиск используется, если ручной путь не задан или недоступен.</source>
        <translation>Automatic search is used when no manual path is set or it is unavailable.</translation>
    </message>
    <message>
        <source>Настройки не сохранены: %1</source>
        <translation>Settings not saved: %1</translation>
    </message>
    <message>
        <source>%1: укажи абсолютный путь</source>
        <translation>%1: enter an absolute path</translation>
    </message>
    <message>
        <source>Настройки сохранены: %1</source>
        <translation>Settings saved: %1</translation>
    </message>
    <message>
        <source> (прежний файл сохранён как %1)</source>
        <translation> (the previous file is kept as %1)</translation>
    </message>
</context>
<context>
    <name>tarvelle::SupportDialog</name>
    <message>
        <source>Support project</source>
        <translation>Support project</translation>
    </message>
    <message>
        <source>If you find the project useful, you can support its development.</source>
        <translation>If you find the project useful, you can support its development.</translation>
    </message>
    <message>
        <source>PayPal</source>
        <translation>PayPal</translation>
    </message>
    <message>
        <source>Binance Pay</source>
        <translation>Binance Pay</translation>
    </message>
    <message>
        <source>Binance ID:</source>
        <translation>Binance ID:</translation>
    </message>
    <message>
        <source>USDT</source>
        <translation>USDT</translation>
    </message>
    <message>
        <source>Network: TRON (TRC20)</source>
        <translation>Network: TRON (TRC20)</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Not configured in this build</source>
        <translation>Not configured in this build</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Copied</translation>
    </message>
</context>
</TS>
